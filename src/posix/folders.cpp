// Folder enumeration on Linux and other POSIX systems.
//
// Each folder is opened by its one name in the folder that lists it, through its descriptor, so
// that the walk costs the same at any depth and reaches folders deeper than any path the system
// takes. The folders on the way stay open while their items are handled, at most MOST_OPEN of
// them; one let go is opened again from the nearest one still open, by the names the walk took,
// and must be the folder it was.
#include "internal.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// A folder on the way down to the one listed last.
struct Level {
    std::string name; // its name in the folder above; the path it was asked for at the top
    int fd;           // open, or -1 once let go
    FileIdentity identity;
};
std::vector<Level> way;

// At most this many folders of the way stay open; past it the shallowest is let go.
constexpr std::size_t MOST_OPEN = 32;
std::size_t open_count = 0;

// Whether the last folder that had to be opened again was another by now.
bool stale = false;

// The identities of the folders on the way: a folder that is one of them again, through a link,
// would be walked for ever.
struct IdentityHash {
    std::size_t operator()(const FileIdentity& identity) const {
        return std::hash<std::uint64_t>()(identity.index * 31 + identity.volume);
    }
};
struct IdentityEqual {
    bool operator()(const FileIdentity& left, const FileIdentity& right) const {
        return same_file(left, right);
    }
};
std::unordered_set<FileIdentity, IdentityHash, IdentityEqual> on_the_way;

// Examines an item through its name in the open folder, following symbolic links, into *item.
// Returns 0, or -1 with errno set where the look fails for another reason than a name that
// leads nowhere (a dangling link, an item gone meanwhile, a loop of links), which opening the
// item as a file then tells.
int examine(int folder_fd, const char* name, FolderItem* item) {
    *item = {name, ItemKind::file, 0, {0, 0}};
    struct stat status {};
    if (fstatat(folder_fd, name, &status, 0) != 0) {
        return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? 0 : -1;
    }
    if (S_ISDIR(status.st_mode)) {
        item->kind = ItemKind::folder;
    } else if (!S_ISREG(status.st_mode)) {
        item->kind = ItemKind::other;
    }
    item->size = static_cast<std::uint64_t>(status.st_size);
    item->identity = identity_of(status);
    return 0;
}

// Opens the folder `name` in the open folder `above`, and tells its identity into *identity.
// Returns the descriptor, or -1 with errno set.
int open_folder_in(int above, const std::string& name, FileIdentity* identity) {
    const int fd = openat(above, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        close_keeping_errno(fd);
        return -1;
    }
    *identity = identity_of(status);
    return fd;
}

void let_go_shallowest() {
    const auto held =
        std::find_if(way.begin(), way.end(), [](const Level& level) { return level.fd >= 0; });
    if (held != way.end()) {
        close(held->fd);
        held->fd = -1;
        --open_count;
    }
}

// The descriptor of the folder at `depth` on the way, opened again from the one above where it
// was let go; -1 with errno set where that fails, or with `stale` set where its name leads to
// another folder by now.
int level_fd(std::size_t depth) {
    Level& level = way[depth];
    if (level.fd >= 0) {
        return level.fd;
    }
    const int above = depth == 0 ? AT_FDCWD : level_fd(depth - 1);
    if (above < 0 && depth > 0) {
        return -1;
    }
    FileIdentity identity{};
    const int fd = open_folder_in(above, level.name, &identity);
    if (fd < 0) {
        return -1;
    }
    if (!same_file(identity, level.identity)) {
        close(fd);
        stale = true;
        return -1;
    }
    if (open_count >= MOST_OPEN) {
        let_go_shallowest();
    }
    level.fd = fd;
    ++open_count;
    return fd;
}

// Reads every item of the open folder `fd` but "." and "..", in the order NTFS gives ASCII
// names. Returns 0 or -1 with errno set.
int read_items(int fd, std::vector<FolderItem>* items) {
    const int reading = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* folder = reading < 0 ? nullptr : fdopendir(reading);
    if (folder == nullptr) {
        if (reading >= 0) {
            close_keeping_errno(reading);
        }
        return -1;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(folder);
        if (entry == nullptr) {
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
            FolderItem item;
            if (examine(fd, name, &item) != 0) {
                const int saved = errno;
                closedir(folder);
                errno = saved;
                return -1;
            }
            items->push_back(std::move(item));
        }
    }
    const int read_error = errno;
    closedir(folder);
    if (read_error != 0) {
        errno = read_error;
        return -1;
    }
    std::sort(items->begin(), items->end(), [](const FolderItem& left, const FolderItem& right) {
        return compare_names_ntfs(left.name.c_str(), right.name.c_str()) < 0;
    });
    return 0;
}

} // namespace

int enter_listing(const std::string& path, int* /*find_mode*/, std::vector<FolderItem>* items) {
    items->clear();
    // The input folder by its path; any other folder by its name in the one listed last.
    std::string name = path;
    int above = AT_FDCWD;
    if (!way.empty()) {
        name = path.substr(path.find_last_of(PATH_SEPARATOR) + 1);
        stale = false;
        above = level_fd(way.size() - 1);
        if (above < 0) {
            return stale ? -2 : -1;
        }
    }
    FileIdentity identity{};
    const int fd = open_folder_in(above, name, &identity);
    if (fd < 0) {
        return -1;
    }
    if (!on_the_way.insert(identity).second) {
        close(fd);
        errno = ELOOP; // a link back to a folder on the way
        return -1;
    }
    if (open_count >= MOST_OPEN) {
        let_go_shallowest();
    }
    way.push_back({name, fd, identity});
    ++open_count;
    if (read_items(fd, items) != 0) {
        const int saved = errno;
        leave_listing();
        errno = saved;
        return -1;
    }
    return 0;
}

void leave_listing() {
    Level& level = way.back();
    if (level.fd >= 0) {
        close(level.fd);
        --open_count;
    }
    on_the_way.erase(level.identity);
    way.pop_back();
}
