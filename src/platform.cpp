// System services for Windows and for POSIX systems, each wrapper's two bodies side by side.
#include "platform.hpp"

#include "format.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <string.h>
#include <sys/stat.h>
#include <windows.h>

// Expand '*' and '?' in the arguments at start-up, as Windows console programs do; a pattern
// that matches nothing is passed on as typed. The mingw-w64 start-up code reads this flag.
extern "C" {
int _dowildcard = -1;
}
#else
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32
const char PATH_SEPARATOR = '\\';
#else
const char PATH_SEPARATOR = '/';
#endif

// ---- Helpers ----------------------------------------------------------------------------------

// A tool path in the system's own form. Windows reads backslashes itself; elsewhere every
// backslash of a tool path stands for a folder boundary.
static std::string native_path(const char* tool_path) {
    std::string path(tool_path);
#ifndef _WIN32
    std::replace(path.begin(), path.end(), '\\', '/');
#endif
    return path;
}

#ifdef _WIN32
// Windows reports failures through GetLastError; the tool's reports read errno.
static void set_errno_from(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        errno = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        errno = EACCES;
        break;
    case ERROR_DIRECTORY:
        errno = ENOTDIR;
        break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        errno = ENOMEM;
        break;
    default:
        errno = EIO;
        break;
    }
}

static int identity_of_handle(HANDLE file, FileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(file, &information) == 0) {
        set_errno_from(GetLastError());
        return -1;
    }
    identity->volume = information.dwVolumeSerialNumber;
    identity->index =
        static_cast<std::uint64_t>(information.nFileIndexHigh) << 32U | information.nFileIndexLow;
    return 0;
}

static int identity_of_descriptor(int fd, FileIdentity* identity) {
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (file == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    return identity_of_handle(file, identity);
}
#else
static FileIdentity identity_of(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

static int identity_of_descriptor(int fd, FileIdentity* identity) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return -1;
    }
    *identity = identity_of(status);
    return 0;
}
#endif

// Closes a descriptor after a failure, keeping the failure's errno for the report.
static void close_after_failure(int fd) {
    const int saved = errno;
#ifdef _WIN32
    _close(fd);
#else
    close(fd);
#endif
    errno = saved;
}

// A binary write stream on an open descriptor; the descriptor is closed when that fails.
static std::FILE* write_stream(int fd) {
#ifdef _WIN32
    std::FILE* stream = _fdopen(fd, "wb");
#else
    std::FILE* stream = fdopen(fd, "wb");
#endif
    if (stream == nullptr) {
        close_after_failure(fd);
    }
    return stream;
}

// ---- Folders and names ------------------------------------------------------------------------

int make_folder(const char* tool_path) {
    const std::string path = native_path(tool_path);
#ifdef _WIN32
    return _mkdir(path.c_str());
#else
    return mkdir(path.c_str(), 0777);
#endif
}

int change_folder(const char* path) {
#ifdef _WIN32
    return _chdir(path);
#else
    return chdir(path);
#endif
}

int compare_nocase(const char* left, const char* right) {
#ifdef _WIN32
    return _stricmp(left, right);
#else
    return strcasecmp(left, right);
#endif
}

int compare_names_ntfs(const char* left, const char* right) {
    const auto fold = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    const auto* l = reinterpret_cast<const unsigned char*>(left);
    const auto* r = reinterpret_cast<const unsigned char*>(right);
    std::size_t i = 0;
    while (l[i] != 0 && fold(l[i]) == fold(r[i])) {
        ++i;
    }
    if (fold(l[i]) != fold(r[i])) {
        return fold(l[i]) < fold(r[i]) ? -1 : 1;
    }
    for (i = 0; l[i] != 0 && l[i] == r[i]; ++i) {
    }
    return l[i] == r[i] ? 0 : (l[i] < r[i] ? -1 : 1);
}

// ---- Files ------------------------------------------------------------------------------------

bool same_file(const FileIdentity& left, const FileIdentity& right) {
    return left.volume == right.volume && left.index == right.index;
}

int stream_identity(std::FILE* stream, FileIdentity* identity) {
#ifdef _WIN32
    return identity_of_descriptor(_fileno(stream), identity);
#else
    return identity_of_descriptor(fileno(stream), identity);
#endif
}

std::FILE* create_new_file(const char* path) {
#ifdef _WIN32
    const int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    return fd < 0 ? nullptr : write_stream(fd);
#else
    return std::fopen(path, "wbxe"); // glibc: x is O_EXCL, e is O_CLOEXEC
#endif
}

static bool is_kept(const FileIdentity& identity, const FileIdentity* keep, std::size_t count) {
    return std::any_of(keep, keep + count,
                       [&](const FileIdentity& kept) { return same_file(identity, kept); });
}

// A file that does not exist yet, the usual case, is simply created. One that exists is opened
// without emptying it, so that it can be recognised before anything changes.
std::FILE* open_for_writing(const char* tool_path, const FileIdentity* keep, std::size_t count) {
    const std::string path = native_path(tool_path);
    std::FILE* created = create_new_file(path.c_str());
    if (created != nullptr || errno != EEXIST) {
        return created;
    }
#ifdef _WIN32
    const int fd = _open(path.c_str(), _O_WRONLY | _O_BINARY);
#else
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
#endif
    if (fd < 0) {
        return nullptr;
    }
    FileIdentity identity{0, 0};
    int status = identity_of_descriptor(fd, &identity);
    if (status == 0 && is_kept(identity, keep, count)) {
        errno = EEXIST;
        status = -1;
    }
    if (status == 0) {
#ifdef _WIN32
        status = _chsize_s(fd, 0) == 0 ? 0 : -1;
#else
        status = ftruncate(fd, 0);
#endif
    }
    if (status != 0) {
        close_after_failure(fd);
        return nullptr;
    }
    return write_stream(fd);
}

int read_byte(std::FILE* stream) {
#ifdef _WIN32
    return std::getc(stream);
#else
    return getc_unlocked(stream);
#endif
}

int seek_to(std::FILE* stream, std::uint64_t position) {
#ifdef _WIN32
    return _fseeki64(stream, static_cast<__int64>(position), SEEK_SET);
#else
    return fseeko(stream, static_cast<off_t>(position), SEEK_SET);
#endif
}

bool kernel_copy_allowed = true;

std::uint64_t kernel_copy(std::FILE* from, std::uint64_t* from_position, std::FILE* to,
                          std::uint64_t count) {
#ifdef __linux__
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
#else
    (void)from;
    (void)from_position;
    (void)to;
    (void)count;
    (void)kernel_copy_allowed;
    return 0;
#endif
}

// ---- Folder enumeration -----------------------------------------------------------------------

#ifdef _WIN32
// The identity of a file found by the enumeration; {0, 0} when it cannot be opened, which no
// file open for writing has.
static FileIdentity identity_of_path(const std::string& path) {
    FileIdentity identity{0, 0};
    const HANDLE file =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        (void)identity_of_handle(file, &identity);
        CloseHandle(file);
    }
    return identity;
}

// Starts the enumeration with the call the system's version calls for, chosen once per run:
// the basic call on the old Win32s and Windows 9x platforms, the extended call on NT.
static HANDLE find_first(const std::string& pattern, WIN32_FIND_DATAA* found) {
    if (run_state.find_mode < 0) {
        OSVERSIONINFOA version;
        std::memset(&version, 0, sizeof version);
        version.dwOSVersionInfoSize = 148;
        (void)GetVersionExA(&version);
        run_state.find_mode = version.dwPlatformId <= 1 ? 0 : 1;
    }
    if (run_state.find_mode == 0) {
        return FindFirstFileA(pattern.c_str(), found);
    }
    return FindFirstFileExA(pattern.c_str(), FindExInfoStandard, found, FindExSearchNameMatch,
                            nullptr, 0);
}

int for_each_item(const std::string& folder_path,
                  const std::function<void(const FolderItem&)>& handle) {
    // The enumeration stays open while items are handled, and the caller's path changes then.
    const std::string path = folder_path;
    WIN32_FIND_DATAA found;
    const HANDLE search = find_first(path + "\\*.*", &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            return 0; // nothing matched: an empty folder without "." and ".."
        }
        set_errno_from(error);
        return -1;
    }
    DWORD error = ERROR_SUCCESS;
    while (error == ERROR_SUCCESS) {
        const char* name = found.cFileName;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
            const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            FolderItem item{name,
                            folder ? ItemKind::folder : ItemKind::file,
                            static_cast<std::uint64_t>(found.nFileSizeHigh) << 32U |
                                found.nFileSizeLow,
                            {0, 0}};
            if (!folder) {
                item.identity = identity_of_path(path + "\\" + name);
            }
            handle(item);
        }
        if (FindNextFileA(search, &found) == 0) {
            error = GetLastError();
        }
    }
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        set_errno_from(error);
        return -1;
    }
    return 0;
}
#else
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

int for_each_item(const std::string& path, const std::function<void(const FolderItem&)>& handle) {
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
#endif
