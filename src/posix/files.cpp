// Input files, the archive's streams and copies in the kernel, on Linux and other POSIX systems.
#include "internal.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Closes a descriptor, keeping errno as it was: the report of a failure before it.
void close_keeping_errno(int fd) {
    const int saved = errno;
    close(fd);
    errno = saved;
}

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

// A device and inode number tell every file apart.
bool identity_told(const FileIdentity& /*identity*/) {
    return true;
}

int stream_info(std::FILE* stream, FileInfo* info) {
    struct stat status {};
    if (fstat(fileno(stream), &status) != 0) {
        return -1;
    }
    describe(fileno(stream), status, info);
    return 0;
}

int open_input_file(const char* path, FileInfo* info) {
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
    describe(fd, status, info);
    return fd;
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
    const int fd = open_input_file(path, info);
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
