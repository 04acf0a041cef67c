// Where a file system's identities cannot be trusted, whether an entry's path reaches what stands
// at it by that thing's own names.
//
// Two paths of one file are told apart by the file's identity (device and inode number). A FUSE
// file system may give every name its own inode number, and one that folds case (exfat-fuse) then
// shows "A.txt" and "a.txt" as two files where they are one. There the identity proves nothing,
// so a path must name what it reaches exactly: each of its components must stand in its folder's
// listing byte for byte, and none may be a link, whose text the file system could fold too.
#include "internal.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>

bool identities_untrusted(int folder) {
    struct statfs system {};
    return fstatfs(folder, &system) != 0 || system.f_type == FUSE_SUPER_MAGIC;
}
#else
bool identities_untrusted(int) {
    return false;
}
#endif

// Whether `name` stands in the open folder `folder` under exactly that name, and is no link.
// Returns 1, 0, or -1 with errno set.
static int stands_as_named(int folder, const std::string& name) {
    const int listing_fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0) {
        return -1;
    }
    DIR* listing = fdopendir(listing_fd);
    if (listing == nullptr) {
        close_keeping_errno(listing_fd);
        return -1;
    }
    int found = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(listing);
        if (entry == nullptr) {
            found = errno == 0 ? 0 : -1;
            break;
        }
        if (name == entry->d_name) {
            struct stat item {};
            found = fstatat(folder, entry->d_name, &item, AT_SYMLINK_NOFOLLOW) == 0
                        ? (S_ISLNK(item.st_mode) ? 0 : 1)
                        : -1;
            break;
        }
    }
    const int saved = errno;
    closedir(listing);
    errno = saved;
    return found;
}

int reached_by_own_names(int root, const std::string& path) {
    int folder = openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return -1;
    }
    for (std::size_t start = 0; start < path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") {
            continue;
        }
        const int stands = stands_as_named(folder, name);
        if (stands != 1 || start >= path.size()) {
            close_keeping_errno(folder);
            return stands;
        }
        const int next =
            openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close_keeping_errno(folder);
        if (next < 0) {
            return -1;
        }
        folder = next;
    }
    close(folder);
    return 1; // no component at all: nothing was reached by a name
}
