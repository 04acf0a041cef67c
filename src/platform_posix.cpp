// System services on Linux and other POSIX systems.
#include "platform.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

const char PATH_SEPARATOR = '/';

// Folders are opened only to reach what lies in them; on Linux that needs no right to list them.
#ifdef O_PATH
static const int FOLDER_ACCESS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
static const int FOLDER_ACCESS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// ---- Helpers ----------------------------------------------------------------------------------

static FileIdentity identity_of(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// Closes a descriptor, keeping errno as it was: the report of a failure before it.
static void close_keeping_errno(int fd) {
    const int saved = errno;
    close(fd);
    errno = saved;
}

// A binary stream on an open descriptor; the descriptor is closed when that fails.
static std::FILE* stream_on(int fd, const char* mode) {
    std::FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) {
        close_keeping_errno(fd);
    }
    return stream;
}

// ---- The process ------------------------------------------------------------------------------

int guard_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lower descriptors are open, so the null device lands on this one.
        const int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (opened < 0) {
            return -1;
        }
        if (opened != fd) {
            const int moved = dup2(opened, fd);
            close(opened);
            if (moved != fd) {
                return -1;
            }
        }
    }
    return 0;
}

// ---- Names ------------------------------------------------------------------------------------

int change_folder(const char* path) {
    return chdir(path);
}

int compare_nocase(const char* left, const char* right) {
    return strcasecmp(left, right);
}

// ---- Files ------------------------------------------------------------------------------------

int stream_info(std::FILE* stream, FileInfo* info) {
    struct stat status {};
    if (fstat(fileno(stream), &status) != 0) {
        return -1;
    }
    info->identity = identity_of(status);
    info->regular = S_ISREG(status.st_mode);
    info->size = info->regular ? static_cast<std::uint64_t>(status.st_size) : 0;
    return 0;
}

std::FILE* open_input_stream(const char* path) {
    // O_NONBLOCK makes the open of a FIFO return at once, writer or not; reads then wait as usual.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    if (fcntl(fd, F_SETFL, 0) != 0) {
        close_keeping_errno(fd);
        return nullptr;
    }
    return stream_on(fd, "rb");
}

std::FILE* create_new_file(const char* path) {
    return std::fopen(path, "wbxe"); // glibc: x is O_EXCL, e is O_CLOEXEC
}

int read_byte(std::FILE* stream) {
    return getc_unlocked(stream);
}

// The data file is read only through its descriptor (read_at, kernel_copy), so its position is
// the descriptor's alone.
int seek_to(std::FILE* stream, std::uint64_t position) {
    return lseek(fileno(stream), static_cast<off_t>(position), SEEK_SET) < 0 ? -1 : 0;
}

std::int64_t read_at(std::FILE* stream, std::uint64_t position, char* buffer, std::size_t count) {
    ssize_t got = 0;
    do {
        got = pread(fileno(stream), buffer, count, static_cast<off_t>(position));
    } while (got < 0 && errno == EINTR);
    return got;
}

bool kernel_copy_allowed = true;

#ifdef __linux__
std::uint64_t kernel_copy(std::FILE* from, std::uint64_t* from_position, std::FILE* to,
                          std::uint64_t count) {
    if (!kernel_copy_allowed) {
        return 0;
    }
    const int in = fileno(from);
    const int out = fileno(to);
    std::uint64_t moved = 0;
    while (moved < count) {
        const std::uint64_t left = count - moved;
        const std::size_t step = left < (1U << 30U) ? static_cast<std::size_t>(left) : 1U << 30U;
        off_t offset = from_position != nullptr ? static_cast<off_t>(*from_position) : 0;
        const ssize_t done = copy_file_range(in, from_position != nullptr ? &offset : nullptr, out,
                                             nullptr, step, 0);
        if (done <= 0) {
            break; // ended, not supported here, or failed: ordinary reads will tell
        }
        moved += static_cast<std::uint64_t>(done);
        if (from_position != nullptr) {
            *from_position += static_cast<std::uint64_t>(done);
        }
    }
    return moved;
}
#else
std::uint64_t kernel_copy(std::FILE*, std::uint64_t*, std::FILE*, std::uint64_t) {
    return 0;
}
#endif

// ---- Entries below the output folder ----------------------------------------------------------

bool kernel_resolve_allowed = true;

// Opens `path` as a folder below `root` in one call, the kernel refusing (EXDEV) any step that
// leads out of it: "..", an absolute symbolic link, or a relative one that climbs out. Linux 5.6
// and later; elsewhere it fails with ENOSYS or EINVAL.
#if defined(__linux__) && defined(SYS_openat2)
static int open_beneath_in_kernel(int root, const char* path) {
    open_how how{};
    how.flags = FOLDER_ACCESS;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        const long fd = syscall(SYS_openat2, root, path, &how, sizeof how);
        if (fd >= 0) {
            return static_cast<int>(fd);
        }
        // EAGAIN: a rename during the walk kept the kernel from proving that ".." stayed below.
        if (errno != EAGAIN || attempt == 8) {
            return -1;
        }
    }
}
#else
static int open_beneath_in_kernel(int, const char*) {
    errno = ENOSYS;
    return -1;
}
#endif

// The same, one component at a time: each is opened without following it, and a symbolic link
// met on the way is read and its target walked in its place, still below `root`.
static int walk_beneath(int root, const std::string& path) {
    std::vector<int> chain; // the folders open below root, the deepest last
    std::vector<std::string> pending;
    const auto push_components = [&pending](const std::string& text) {
        // Pushed last first, so that the back of `pending` is always the next component.
        std::size_t end = text.size();
        while (end > 0) {
            const std::size_t slash = text.rfind('/', end - 1);
            const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
            pending.emplace_back(text, start, end - start);
            if (slash == std::string::npos) {
                break;
            }
            end = slash;
        }
    };
    const auto give_up = [&chain](int error) {
        for (const int fd : chain) {
            close(fd);
        }
        errno = error;
        return -1;
    };
    push_components(path);
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            if (chain.empty()) {
                return give_up(EXDEV);
            }
            close(chain.back());
            chain.pop_back();
            continue;
        }
        const int folder = chain.empty() ? root : chain.back();
        const int fd = openat(folder, name.c_str(), FOLDER_ACCESS | O_NOFOLLOW);
        if (fd >= 0) {
            chain.push_back(fd);
            continue;
        }
        const int error = errno;
        char target[PATH_MAX];
        const ssize_t length = readlinkat(folder, name.c_str(), target, sizeof target);
        if (length < 0) {
            return give_up(error); // not a link: the open's own reason
        }
        if (static_cast<std::size_t>(length) == sizeof target) {
            return give_up(ENAMETOOLONG);
        }
        if (++links > 40) {
            return give_up(ELOOP);
        }
        if (length == 0 || target[0] == '/') {
            return give_up(length == 0 ? ENOENT : EXDEV);
        }
        push_components(std::string(target, static_cast<std::size_t>(length)));
    }
    if (chain.empty()) {
        return fcntl(root, F_DUPFD_CLOEXEC, 0);
    }
    const int result = chain.back();
    chain.pop_back();
    for (const int fd : chain) {
        close(fd);
    }
    return result;
}

static bool kernel_resolves = true; // until the kernel says it cannot

static int open_beneath(int root, const std::string& path) {
    if (kernel_resolve_allowed && kernel_resolves) {
        const int fd = open_beneath_in_kernel(root, path.c_str());
        if (fd >= 0 || (errno != ENOSYS && errno != EINVAL)) {
            return fd;
        }
        kernel_resolves = false;
    }
    return walk_beneath(root, path);
}

// The output folder, and the folder of the entry handled last, kept open: entries mostly share
// their folder with the one before, which then costs nothing.
static int output_folder = -1;
static int entry_folder = -1; // the output folder itself for a top-level entry
static std::string entry_folder_path;

static void forget_entry_folder() {
    if (entry_folder >= 0 && entry_folder != output_folder) {
        close(entry_folder);
    }
    entry_folder = -1;
}

int set_output_folder() {
    forget_entry_folder();
    if (output_folder >= 0) {
        close(output_folder);
    }
    output_folder = open(".", FOLDER_ACCESS);
    return output_folder < 0 ? -1 : 0;
}

// Opens one folder just made in `parent`; anything but a real folder there (a link, say) is
// resolved from the output folder instead, along `path`, the whole way to it.
static int open_made_folder(int parent, const std::string& name, const std::string& path) {
    const int fd = openat(parent, name.c_str(), FOLDER_ACCESS | O_NOFOLLOW);
    if (fd >= 0 || (errno != ENOTDIR && errno != ELOOP)) {
        return fd;
    }
    return open_beneath(output_folder, path);
}

// Makes the folders of `path` (folder names separated by slashes) that do not exist, and opens
// the last. The deepest existing folder is looked for from the end, so that an entry that adds
// one folder to a deep path costs a few lookups of it, not one per folder above.
static int make_folders(const std::string& path) {
    std::vector<std::size_t> ends; // where each component of the path ends
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if ((i == path.size() || path[i] == '/') && i > 0 && path[i - 1] != '/') {
            ends.push_back(i);
        }
    }
    if (ends.empty()) {
        return fcntl(output_folder, F_DUPFD_CLOEXEC, 0);
    }
    std::size_t next = ends.size() - 1; // the first component to make: the whole path is missing
    int parent = -1;
    while (next > 0) {
        const int fd = open_beneath(output_folder, path.substr(0, ends[next - 1]));
        if (fd >= 0) {
            parent = fd;
            break;
        }
        if (errno != ENOENT) {
            return -1;
        }
        --next;
    }
    if (parent < 0) {
        parent = fcntl(output_folder, F_DUPFD_CLOEXEC, 0);
        if (parent < 0) {
            return -1;
        }
    }
    for (; next < ends.size(); ++next) {
        const std::size_t start = next == 0 ? 0 : ends[next - 1] + 1;
        const std::size_t begin = path.find_first_not_of('/', start);
        const std::string name = path.substr(begin, ends[next] - begin);
        (void)mkdirat(parent, name.c_str(), 0777); // a failure shows when it is opened
        const int fd = open_made_folder(parent, name, path.substr(0, ends[next]));
        close_keeping_errno(parent);
        if (fd < 0) {
            return -1;
        }
        parent = fd;
    }
    return parent;
}

EntryStatus make_entry_folders(const char* tool_path) {
    const char* leaf = std::strrchr(tool_path, '\\');
    const std::size_t length = leaf == nullptr ? 0 : static_cast<std::size_t>(leaf - tool_path);
    if (entry_folder >= 0 && entry_folder_path.size() == length &&
        entry_folder_path.compare(0, length, tool_path, length) == 0) {
        return EntryStatus::ready;
    }
    forget_entry_folder();
    int fd = output_folder;
    if (length > 0) {
        std::string path(tool_path, length);
        std::replace(path.begin(), path.end(), '\\', '/');
        fd = open_beneath(output_folder, path);
        if (fd < 0 && errno == ENOENT) {
            fd = make_folders(path);
        }
        if (fd < 0) {
            return errno == EXDEV ? EntryStatus::leaves_folder : EntryStatus::failed;
        }
    }
    entry_folder = fd;
    entry_folder_path.assign(tool_path, length);
    return EntryStatus::ready;
}

// Something stands at the entry's name already. A regular file with no other name is opened and
// emptied; anything else that is not a folder is removed, so that the new file never writes
// through it: a link would lead elsewhere, a FIFO would block, a device would take the bytes, and
// a file with other names would change under them too.
static EntryStatus reuse_or_replace(int folder, const char* leaf, const FileIdentity* keep,
                                    std::size_t count, int* fd) {
    struct stat item {};
    if (fstatat(folder, leaf, &item, AT_SYMLINK_NOFOLLOW) != 0) {
        return EntryStatus::failed;
    }
    struct stat target {};
    if (fstatat(folder, leaf, &target, 0) == 0 && is_one_of(identity_of(target), keep, count)) {
        return EntryStatus::archive_file;
    }
    if (S_ISDIR(item.st_mode)) {
        errno = EISDIR;
        return EntryStatus::failed;
    }
    if (S_ISREG(item.st_mode) && item.st_nlink == 1) {
        *fd = openat(folder, leaf, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (*fd < 0) {
            return EntryStatus::failed;
        }
        struct stat opened {};
        if (fstat(*fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_nlink == 1 &&
            same_file(identity_of(opened), identity_of(item))) {
            if (ftruncate(*fd, 0) != 0 || fcntl(*fd, F_SETFL, 0) != 0) {
                close_keeping_errno(*fd);
                return EntryStatus::failed;
            }
            return EntryStatus::ready;
        }
        close(*fd); // it changed since it was examined: replace whatever it is now
    }
    if (unlinkat(folder, leaf, 0) != 0) {
        return EntryStatus::failed;
    }
    *fd = openat(folder, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return *fd < 0 ? EntryStatus::failed : EntryStatus::ready;
}

EntryStatus create_entry_file(const char* tool_path, const FileIdentity* keep, std::size_t count,
                              std::FILE** file) {
    const char* separator = std::strrchr(tool_path, '\\');
    const char* leaf = separator == nullptr ? tool_path : separator + 1;
    if (*leaf == '\0') {
        errno = *tool_path == '\0' ? ENOENT : EISDIR; // no name, or the name of a folder
        return EntryStatus::failed;
    }
    // The usual case: nothing is there yet.
    int fd = openat(entry_folder, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno != EEXIST) {
            return EntryStatus::failed;
        }
        const EntryStatus status = reuse_or_replace(entry_folder, leaf, keep, count, &fd);
        if (status != EntryStatus::ready) {
            return status;
        }
    }
    *file = stream_on(fd, "wb");
    return *file == nullptr ? EntryStatus::failed : EntryStatus::ready;
}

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

int for_each_item(const std::string& path, int* /*find_mode*/,
                  const std::function<void(const FolderItem&)>& handle) {
    DIR* folder = opendir(path.c_str());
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
