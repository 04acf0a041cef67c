// Input files and the archive's streams on Windows.
#include "internal.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <sys/stat.h>

// The index of a file, from the call that Wine still answers on a file that the Unix shell opened
// for the process, where GetFileInformationByHandle fails and no volume can be told.
static bool index_of_handle(HANDLE file, std::uint64_t* index) {
    FILE_ID_INFO id{};
    if (GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id) == 0) {
        return false;
    }
    std::memcpy(index, id.FileId.Identifier, sizeof *index);
    return true;
}

// The indices of the files that standard output and standard error write to where their
// volume cannot be told: any file with such an index counts as that file, whatever its volume,
// so that no entry is written over it and no build archives it.
static std::uint64_t console_indices[2];
static std::size_t console_count = 0;

static void note_console_files() {
    static bool noted = false;
    if (noted) {
        return;
    }
    noted = true;
    for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE console = GetStdHandle(which);
        BY_HANDLE_FILE_INFORMATION information;
        std::uint64_t index = 0;
        if (console != INVALID_HANDLE_VALUE && console != nullptr &&
            GetFileType(console) == FILE_TYPE_DISK &&
            GetFileInformationByHandle(console, &information) == 0 &&
            index_of_handle(console, &index)) {
            console_indices[console_count++] = index;
        }
    }
}

int identity_of_handle(HANDLE file, FileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(file, &information) == 0) {
        const DWORD error = GetLastError();
        if (!index_of_handle(file, &identity->index)) {
            set_errno_from(error);
            return -1;
        }
        identity->volume = UNKNOWN_VOLUME;
        return 0;
    }
    *identity = identity_from(information);
    return 0;
}

FileIdentity identity_from(const BY_HANDLE_FILE_INFORMATION& information) {
    note_console_files();
    FileIdentity identity{information.dwVolumeSerialNumber,
                          static_cast<std::uint64_t>(information.nFileIndexHigh) << 32U |
                              information.nFileIndexLow};
    for (std::size_t i = 0; i < console_count; ++i) {
        if (console_indices[i] == identity.index) {
            identity.volume = UNKNOWN_VOLUME;
        }
    }
    return identity;
}

static int identity_of_descriptor(int fd, FileIdentity* identity) {
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (file == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    return identity_of_handle(file, identity);
}

// Closes a descriptor, keeping errno as it was: the report of a failure before it.
static void close_keeping_errno(int fd) {
    const int saved = errno;
    _close(fd);
    errno = saved;
}

// A binary write stream on an open descriptor; the descriptor is closed when that fails.
std::FILE* write_stream(int fd) {
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
        close_keeping_errno(fd);
    }
    return stream;
}
// Any access to a file or folder, shared in every way, for what its handle tells.
HANDLE open_for_facts(const std::wstring& path) {
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}
// ---- Files ------------------------------------------------------------------------------------

int stream_info(std::FILE* stream, FileInfo* info) {
    const int fd = _fileno(stream);
    if (identity_of_descriptor(fd, &info->identity) != 0) {
        return -1;
    }
    struct _stat64 status {};
    if (_fstat64(fd, &status) != 0) {
        return -1;
    }
    info->regular = (status.st_mode & _S_IFMT) == _S_IFREG;
    info->folder = (status.st_mode & _S_IFMT) == _S_IFDIR;
    info->size = info->regular ? static_cast<std::uint64_t>(status.st_size) : 0;
    return 0;
}

std::FILE* open_input_stream(const char* path, FileInfo* info) {
    const std::wstring full = typed_path(path);
    std::FILE* stream = _wfopen(full.c_str(), L"rb");
    // The runtime reads the errors it does not know, a loop of links among them, as EINVAL.
    if (stream == nullptr && errno == EINVAL && GetLastError() == ERROR_CANT_RESOLVE_FILENAME) {
        set_errno_from(ERROR_CANT_RESOLVE_FILENAME);
        return nullptr;
    }
    if (stream == nullptr && errno == EACCES) {
        // The runtime refuses a folder as if it were a file it may not read.
        const DWORD attributes = GetFileAttributesW(full.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            errno = EISDIR;
        }
        return nullptr;
    }
    if (stream != nullptr && stream_info(stream, info) != 0) {
        const int saved = errno;
        std::fclose(stream);
        errno = saved;
        return nullptr;
    }
    return stream;
}

int open_input_file(const char* path, FileInfo* info) {
    const int fd = _wopen(scanned_path(path).c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        return -1;
    }
    struct _stat64 status {};
    if (identity_of_descriptor(fd, &info->identity) != 0 || _fstat64(fd, &status) != 0) {
        close_keeping_errno(fd);
        return -1;
    }
    info->regular = (status.st_mode & _S_IFMT) == _S_IFREG;
    info->folder = (status.st_mode & _S_IFMT) == _S_IFDIR;
    info->size = info->regular ? static_cast<std::uint64_t>(status.st_size) : 0;
    return fd;
}

std::int64_t read_input(int file, char* buffer, std::size_t count) {
    return _read(file, buffer, static_cast<unsigned>(count));
}

void close_input(int file) {
    _close(file);
}

std::FILE* create_new_file(const char* path) {
    const int fd = _wopen(typed_path(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                          _S_IREAD | _S_IWRITE);
    return fd < 0 ? nullptr : write_stream(fd);
}

int read_byte(std::FILE* stream) {
    return std::getc(stream);
}

int seek_to(std::FILE* stream, std::uint64_t position) {
    return _fseeki64(stream, static_cast<__int64>(position), SEEK_SET);
}

std::int64_t read_at(std::FILE* stream, std::uint64_t position, char* buffer, std::size_t count) {
    if (_fseeki64(stream, static_cast<__int64>(position), SEEK_SET) != 0) {
        return -1;
    }
    const std::size_t got = std::fread(buffer, 1, count, stream);
    if (got < count && std::ferror(stream) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(got);
}

// Windows has no kernel copy between files that the tool could use; data goes through the
// tool's own copy loop.
bool kernel_copy_allowed = true;

std::uint64_t kernel_copy(std::FILE*, std::uint64_t*, std::FILE*, std::uint64_t) {
    return 0;
}

std::uint64_t kernel_copy_input(int, std::FILE*, std::uint64_t) {
    return 0;
}
