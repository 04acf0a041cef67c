// Folder enumeration on Linux and other POSIX systems.
#include "internal.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

// ---- Folder enumeration -----------------------------------------------------------------------

struct ListedItem {
    std::string name;
    ItemKind kind;
    std::uint64_t size;
    FileIdentity identity;
};

// Examines an item through its name in the open folder, following symbolic links.
static ListedItem examine(int folder_fd, const char* name) {
    ListedItem item{name, ItemKind::file, 0, {0, 0}};
    struct stat status {};
    if (fstatat(folder_fd, name, &status, 0) != 0) {
        return item; // opening it will report what is wrong
    }
    if (S_ISDIR(status.st_mode)) {
        item.kind = ItemKind::folder;
    } else if (!S_ISREG(status.st_mode)) {
        item.kind = ItemKind::other;
    }
    item.size = static_cast<std::uint64_t>(status.st_size);
    item.identity = identity_of(status);
    return item;
}

// Opens a folder whose path is too long for one call, a component at a time, each from the one
// before; a symbolic link on the way is not followed (it fails with ELOOP or ENOTDIR), so that a
// link that leads back up cannot make the path grow for ever. Such a folder lies deeper than any
// name a wad archive holds, so what is found there can only be folders, or refused.
static DIR* open_long_folder(const std::string& path) {
    int fd = AT_FDCWD;
    for (std::size_t start = 0; start < path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > start) {
            const std::string name = path.substr(start, end - start);
            const int next =
                openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd != AT_FDCWD) {
                close_keeping_errno(fd);
            }
            if (next < 0) {
                return nullptr;
            }
            fd = next;
        }
        start = end + 1;
    }
    DIR* folder = fdopendir(fd);
    if (folder == nullptr && fd != AT_FDCWD) {
        close_keeping_errno(fd);
    }
    return folder;
}

int for_each_item(const std::string& path, int* /*find_mode*/,
                  const std::function<void(const FolderItem&)>& handle) {
    DIR* folder = opendir(path.c_str());
    if (folder == nullptr && errno == ENAMETOOLONG) {
        folder = open_long_folder(path);
    }
    if (folder == nullptr) {
        return -1;
    }
    // The whole folder is read and closed before any item is handled, so a deep tree never
    // holds more than one folder open.
    std::vector<ListedItem> items;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(folder);
        if (entry == nullptr) {
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
            items.push_back(examine(dirfd(folder), name));
        }
    }
    const int read_error = errno;
    closedir(folder);
    if (read_error != 0) {
        errno = read_error;
        return -1;
    }
    std::sort(items.begin(), items.end(), [](const ListedItem& left, const ListedItem& right) {
        return compare_names_ntfs(left.name.c_str(), right.name.c_str()) < 0;
    });
    for (const ListedItem& item : items) {
        handle({item.name.c_str(), item.kind, item.size, item.identity});
    }
    return 0;
}
