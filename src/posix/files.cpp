// Input files, the archive's streams and copies in the kernel, on Linux and other POSIX systems.
#include "internal.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// A binary stream on an open descriptor; the descriptor is closed when that fails.
std::FILE* stream_on(int fd, const char* mode) {
    std::FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) {
        close_keeping_errno(fd);
    }
    return stream;
}

// ---- Files ------------------------------------------------------------------------------------

// The facts of the file open as `fd`. A block device tells its size too, as its end; any other
// device, and a pipe, tell none that holds.
static void describe(int fd, const struct stat& status, FileInfo* info) {
    info->identity = identity_of(status);
    info->regular = S_ISREG(status.st_mode);
    info->folder = S_ISDIR(status.st_mode);
    info->size = info->regular ? static_cast<std::uint64_t>(status.st_size) : 0;
    info->sized = info->regular;
    const auto nanoseconds = [](const timespec& time) {
        return static_cast<std::uint64_t>(time.tv_sec) * 1000000000U +
               static_cast<std::uint64_t>(time.tv_nsec);
    };
    info->modified = nanoseconds(status.st_mtim);
    info->changed = nanoseconds(status.st_ctim);
    if (S_ISBLK(status.st_mode)) {
        const off_t end = lseek(fd, 0, SEEK_END);
        if (end >= 0 && lseek(fd, 0, SEEK_SET) == 0) {
            info->size = static_cast<std::uint64_t>(end);
            info->sized = true;
        }
    }
}

// What stands for the identity of a file that no name tells (see stream_info).
constexpr FileIdentity UNTOLD{0, ~std::uint64_t{0}};

// A device and inode number tell every file apart, but where they had to come from names that
// did not tell them.
bool identity_told(const FileIdentity& identity) {
    return !same_file(identity, UNTOLD);
}

// The identity of the open file `fd` on a file system whose inode numbers follow the name used:
// the one of the name each folder of its path lists, which any path of the tool's that names it
// exactly reaches too. UNTOLD where its path names no listed file, or several, but for case.
static int identity_by_listed_names(int fd, FileIdentity* identity) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string path(PATH_MAX, '\0');
    const ssize_t length = readlink(link, path.data(), path.size());
    if (length < 0) {
        return -1;
    }
    path.resize(static_cast<std::size_t>(length));
    const int listed = listed_identity(path, identity);
    if (listed == 0) {
        *identity = UNTOLD;
    }
    return listed < 0 ? -1 : 0;
}

// The facts of a file that was opened by a name the user typed, or the shell did: the archive's
// files and the console's. Where identities follow the name used, its identity is the one of the
// names its folders list, which is what every path of the tool's reaches.
static int describe_typed(int fd, const struct stat& status, FileInfo* info) {
    describe(fd, status, info);
    // A file with no name left (removed since it was opened) is reached by no path of the tool's.
    if (!S_ISREG(status.st_mode) || status.st_nlink == 0) {
        return 0;
    }
    const int untrusted = identities_untrusted(fd);
    if (untrusted < 0 || (untrusted == 1 && identity_by_listed_names(fd, &info->identity) != 0)) {
        return -1;
    }
    return 0;
}

int stream_info(std::FILE* stream, FileInfo* info) {
    const int fd = fileno(stream);
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return -1;
    }
    return describe_typed(fd, status, info);
}

// Opens `path` for reading, never waiting, and tells what it is into *info: by the facts of a
// file the build reads, or of one the user typed (`typed`). Returns the descriptor, or -1 with
// errno set.
static int open_described(const char* path, FileInfo* info, bool typed) {
    // O_NONBLOCK makes the open of a FIFO return at once, writer or not; a regular file reads
    // the same with it.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        close_keeping_errno(fd);
        return -1;
    }
    if (typed) {
        if (describe_typed(fd, status, info) != 0) {
            close_keeping_errno(fd);
            return -1;
        }
    } else {
        describe(fd, status, info);
    }
    return fd;
}

int open_input_file(const char* path, FileInfo* info) {
    return open_described(path, info, false);
}

int input_info(int file, FileInfo* info) {
    struct stat status {};
    if (fstat(file, &status) != 0) {
        return -1;
    }
    describe(file, status, info);
    return 0;
}

std::FILE* open_input_stream(const char* path, FileInfo* info) {
    const int fd = open_described(path, info, true);
    if (fd < 0) {
        return nullptr;
    }
    if (info->folder) {
        close(fd);
        errno = EISDIR; // it opens, but it is no file to read
        return nullptr;
    }
    // Anything but a regular file gets its waiting reads back.
    if (!info->regular && fcntl(fd, F_SETFL, 0) != 0) {
        close_keeping_errno(fd);
        return nullptr;
    }
    return stream_on(fd, "rb");
}

std::int64_t read_input(int file, char* buffer, std::size_t count) {
    ssize_t got = 0;
    do {
        got = read(file, buffer, count);
    } while (got < 0 && errno == EINTR);
    return got;
}

void close_input(int file) {
    close(file);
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
static std::uint64_t copy_range(int in, std::uint64_t* from_position, int out,
                                std::uint64_t count) {
    if (!kernel_copy_allowed) {
        return 0;
    }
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
static std::uint64_t copy_range(int, std::uint64_t*, int, std::uint64_t) {
    return 0;
}
#endif

std::uint64_t kernel_copy(std::FILE* from, std::uint64_t* from_position, std::FILE* to,
                          std::uint64_t count) {
    return copy_range(fileno(from), from_position, fileno(to), count);
}

std::uint64_t kernel_copy_input(int file, std::FILE* to, std::uint64_t count) {
    return copy_range(file, nullptr, fileno(to), count);
}
