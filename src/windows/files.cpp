// Input files and the archive's streams on Windows.
#include "internal.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unordered_map>

std::wstring final_path(HANDLE handle) {
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), 32768,
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    buffer.resize(length == 0 || length >= 32768 ? 0 : length);
    return buffer;
}

// A volume whose serial is 0 (Wine reports tmpfs mounts and added drive letters so) tells no
// file from a file of another such volume with the same index. A file there is known by its
// final path as well: each final path met stands for a volume of its own, numbered past every
// serial, so that two files never read as one. Without a final path, its volume is unknown.
static std::unordered_map<std::wstring, std::uint64_t> serial_less_paths;

static std::uint64_t volume_of(HANDLE file, const BY_HANDLE_FILE_INFORMATION& information) {
    if (information.dwVolumeSerialNumber != 0) {
        return information.dwVolumeSerialNumber;
    }
    const std::wstring reached = final_path(file);
    if (reached.empty()) {
        return UNKNOWN_VOLUME;
    }
    const std::uint64_t next = (std::uint64_t{1} << 32U) + serial_less_paths.size();
    return serial_less_paths.try_emplace(reached, next).first->second;
}

// The files that the run holds open throughout and whose volume tells them apart from no other
// file of their index: standard output and standard error on a file that the Unix shell opened
// for the process under Wine (no volume is told at all), and those and the archive's files on a
// volume whose serial is 0. Each is held through a handle of the tool's own, with the identity
// the tool knows it by.
struct HeldFile {
    HANDLE handle;
    FileIdentity identity;
};
static HeldFile held_files[8];
static std::size_t held_count = 0;

// Whether two handles with one index are open on one file: every name of a file shares its
// times, its size and its number of names, which the console's file changes with every line the
// tool writes to it. Where that cannot be told, they are taken for one file.
static bool same_facts(HANDLE file, HANDLE other) {
    if (file == other) {
        return true;
    }
    FILE_BASIC_INFO mine{};
    FILE_BASIC_INFO theirs{};
    FILE_STANDARD_INFO my_size{};
    FILE_STANDARD_INFO their_size{};
    if (GetFileInformationByHandleEx(file, FileBasicInfo, &mine, sizeof mine) == 0 ||
        GetFileInformationByHandleEx(other, FileBasicInfo, &theirs, sizeof theirs) == 0 ||
        GetFileInformationByHandleEx(file, FileStandardInfo, &my_size, sizeof my_size) == 0 ||
        GetFileInformationByHandleEx(other, FileStandardInfo, &their_size, sizeof their_size) ==
            0) {
        return true;
    }
    return mine.CreationTime.QuadPart == theirs.CreationTime.QuadPart &&
           mine.ChangeTime.QuadPart == theirs.ChangeTime.QuadPart &&
           mine.LastWriteTime.QuadPart == theirs.LastWriteTime.QuadPart &&
           my_size.EndOfFile.QuadPart == their_size.EndOfFile.QuadPart &&
           my_size.NumberOfLinks == their_size.NumberOfLinks;
}

// Whether a volume number tells a file apart from every other with its index.
static bool volume_told(std::uint64_t volume) {
    return volume != UNKNOWN_VOLUME && volume >> 32U == 0;
}

// Holds a handle of the tool's own on `file`, known as `identity`, where its volume does not tell
// it apart. Each file is held once.
static void hold_file(HANDLE file, const FileIdentity& identity) {
    if (volume_told(identity.volume) || held_count == std::size(held_files)) {
        return;
    }
    for (std::size_t i = 0; i < held_count; ++i) {
        if (same_file(held_files[i].identity, identity)) {
            return;
        }
    }
    HANDLE own = INVALID_HANDLE_VALUE;
    if (DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &own, 0, FALSE,
                        DUPLICATE_SAME_ACCESS) != 0) {
        held_files[held_count++] = {own, identity};
    }
}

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

// Standard output and standard error, where they write to a file that tells no volume, are held
// at the first question of an identity.
static void hold_console_files() {
    static bool held = false;
    if (held) {
        return;
    }
    held = true;
    for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE console = GetStdHandle(which);
        BY_HANDLE_FILE_INFORMATION information;
        std::uint64_t index = 0;
        if (console != INVALID_HANDLE_VALUE && console != nullptr &&
            GetFileType(console) == FILE_TYPE_DISK &&
            GetFileInformationByHandle(console, &information) == 0 &&
            index_of_handle(console, &index)) {
            hold_file(console, {UNKNOWN_VOLUME, index});
        }
    }
}

int identity_of_handle(HANDLE file, FileIdentity* identity) {
    hold_console_files();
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
    const std::uint64_t index =
        static_cast<std::uint64_t>(information.nFileIndexHigh) << 32U | information.nFileIndexLow;
    // A file held because its volume tells it apart from no other is this one where it has its
    // index and shares its facts now; a volume whose serial is told cannot be the serial-less
    // one's, but may be that of a console file whose volume is unknown.
    for (std::size_t i = 0; i < held_count; ++i) {
        const HeldFile& held = held_files[i];
        const bool may_be =
            held.identity.volume == UNKNOWN_VOLUME || information.dwVolumeSerialNumber == 0;
        if (held.identity.index == index && may_be && same_facts(file, held.handle)) {
            *identity = held.identity;
            return 0;
        }
    }
    *identity = {volume_of(file, information), index};
    return 0;
}

bool identity_told(const FileIdentity& identity) {
    return identity.volume != UNKNOWN_VOLUME;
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
    // The streams asked about are the archive's and the console's, open for the whole run.
    hold_file(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), info->identity);
    struct _stat64 status {};
    if (_fstat64(fd, &status) != 0) {
        return -1;
    }
    info->regular = (status.st_mode & _S_IFMT) == _S_IFREG;
    info->folder = (status.st_mode & _S_IFMT) == _S_IFDIR;
    info->size = info->regular ? static_cast<std::uint64_t>(status.st_size) : 0;
    info->sized = info->regular;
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

// The facts of an input file open as `fd`: its kind and size, and its times, in the system's
// steps of 100 ns.
static int describe_input(int fd, FileInfo* info) {
    struct _stat64 status {};
    FILE_BASIC_INFO basic{};
    if (identity_of_descriptor(fd, &info->identity) != 0 || _fstat64(fd, &status) != 0) {
        return -1;
    }
    if (GetFileInformationByHandleEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), FileBasicInfo,
                                     &basic, sizeof basic) == 0) {
        set_errno_from(GetLastError());
        return -1;
    }
    info->regular = (status.st_mode & _S_IFMT) == _S_IFREG;
    info->folder = (status.st_mode & _S_IFMT) == _S_IFDIR;
    info->size = info->regular ? static_cast<std::uint64_t>(status.st_size) : 0;
    info->sized = info->regular;
    info->modified = static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart);
    info->changed = static_cast<std::uint64_t>(basic.ChangeTime.QuadPart);
    return 0;
}

int open_input_file(const char* path, FileInfo* info) {
    const int fd = _wopen(scanned_path(path).c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        return -1;
    }
    if (describe_input(fd, info) != 0) {
        close_keeping_errno(fd);
        return -1;
    }
    return fd;
}

int input_info(int file, FileInfo* info) {
    return describe_input(file, info);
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
