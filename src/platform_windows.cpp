// System services on Windows, through the C runtime and the Win32 API.
#include "platform.hpp"

#include <cerrno>
#include <cstring>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <windows.h>

// The start-up code leaves the arguments alone: command_arguments expands '*' and '?' itself, so
// that it knows which patterns matched more than one file. The mingw-w64 start-up code reads
// this flag.
extern "C" {
int _dowildcard = 0;
}

const char PATH_SEPARATOR = '\\';
const bool NAMES_LOSE_TRAILING_DOTS = true;

// ---- Helpers ----------------------------------------------------------------------------------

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

// Closes a descriptor, keeping errno as it was: the report of a failure before it.
static void close_keeping_errno(int fd) {
    const int saved = errno;
    _close(fd);
    errno = saved;
}

// A binary write stream on an open descriptor; the descriptor is closed when that fails.
static std::FILE* write_stream(int fd) {
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
        close_keeping_errno(fd);
    }
    return stream;
}

// ---- The process ------------------------------------------------------------------------------

// A Windows program's standard handles are the console's, or none; the runtime gives the
// descriptors 0 to 2 to them alone, so no file can take their place.
int guard_standard_streams() {
    return 0;
}

// One argument of the raw command line, read by the runtime's rules: white space separates
// arguments outside quotation marks; 2n backslashes before a quotation mark stand for n and the
// mark opens or closes a quoted part, 2n + 1 stand for n and a literal mark; other backslashes
// are themselves. Returns where the next argument begins, and tells whether a * or ? stood
// outside quotation marks, the ones the start-up code expands.
static const char* next_argument(const char* at, std::string* argument, bool* wildcards) {
    argument->clear();
    *wildcards = false;
    bool quoted = false;
    for (; *at != '\0' && (quoted || (*at != ' ' && *at != '\t')); ++at) {
        std::size_t backslashes = 0;
        while (at[backslashes] == '\\') {
            ++backslashes;
        }
        if (at[backslashes] == '"') {
            argument->append(backslashes / 2, '\\');
            at += backslashes;
            if (backslashes % 2 == 1) {
                *argument += '"';
            } else if (quoted && at[1] == '"') {
                *argument += '"'; // "" inside quotation marks is a literal mark
                ++at;
            } else {
                quoted = !quoted;
            }
            continue;
        }
        if (backslashes > 0) {
            argument->append(backslashes, '\\');
            at += backslashes - 1;
            continue;
        }
        if (!quoted && (*at == '*' || *at == '?')) {
            *wildcards = true;
        }
        *argument += *at;
    }
    while (*at == ' ' || *at == '\t') {
        ++at;
    }
    return at;
}

// What a pattern stands for, as Windows console programs expand it: the one file it matches, with
// the pattern's folder in front; the pattern as typed when it matches nothing; and when it
// matches several, nothing (false). "." and ".." never count.
static bool expand_pattern(std::string* argument) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(argument->c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return true;
    }
    std::string match;
    int matches = 0;
    do {
        if (std::strcmp(found.cFileName, ".") != 0 && std::strcmp(found.cFileName, "..") != 0) {
            match = found.cFileName;
            ++matches;
        }
    } while (matches < 2 && FindNextFileA(search, &found) != 0);
    FindClose(search);
    if (matches > 1) {
        return false;
    }
    if (matches == 1) {
        const std::size_t folder = argument->find_last_of("\\/:");
        *argument = (folder == std::string::npos ? "" : argument->substr(0, folder + 1)) + match;
    }
    return true;
}

std::vector<std::string> command_arguments(int /*argc*/, char** /*argv*/, std::string* ambiguous) {
    const char* at = GetCommandLineA();
    // The program's name ends at the closing quotation mark, or at white space.
    if (*at == '"') {
        at = std::strchr(at + 1, '"');
        at = at == nullptr ? "" : at + 1;
    }
    while (*at != '\0' && *at != ' ' && *at != '\t') {
        ++at;
    }
    while (*at == ' ' || *at == '\t') {
        ++at;
    }
    std::vector<std::string> arguments;
    std::string argument;
    bool wildcards = false;
    while (*at != '\0') {
        at = next_argument(at, &argument, &wildcards);
        if (wildcards && !expand_pattern(&argument) && ambiguous->empty()) {
            *ambiguous = argument;
        }
        arguments.push_back(argument);
    }
    return arguments;
}

// ---- Names ------------------------------------------------------------------------------------

int change_folder(const char* path) {
    return _chdir(path);
}

int compare_nocase(const char* left, const char* right) {
    return _stricmp(left, right);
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
    std::FILE* stream = std::fopen(path, "rb");
    if (stream == nullptr && errno == EACCES) {
        // The runtime refuses a folder as if it were a file it may not read.
        const DWORD attributes = GetFileAttributesA(path);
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
    const int fd = _open(path, _O_RDONLY | _O_BINARY);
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
    const int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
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

// ---- Entries below the output folder ----------------------------------------------------------

bool kernel_resolve_allowed = true; // the system resolves paths; reparse points are checked

// Any access to a file or folder, shared in every way, for what its handle tells.
static HANDLE open_for_facts(const char* path, DWORD flags) {
    return CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// The final path of an open file or folder, with every reparse point resolved; empty when the
// system cannot tell.
static std::string final_path(HANDLE handle) {
    char buffer[32768];
    const DWORD length = GetFinalPathNameByHandleA(handle, buffer, sizeof buffer,
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    return length == 0 || length >= sizeof buffer ? std::string() : std::string(buffer, length);
}

// The output folder's final path, which every reparse point on an entry's path must stay below;
// and the previous entry's path, whose folders need no second look (names in a table mostly
// share their folders with the name before).
static std::string output_final_path;
static std::string made_path;

int set_output_folder() {
    made_path.clear();
    const HANDLE folder = open_for_facts(".", 0);
    if (folder == INVALID_HANDLE_VALUE) {
        set_errno_from(GetLastError());
        return -1;
    }
    output_final_path = final_path(folder);
    CloseHandle(folder);
    if (output_final_path.empty()) {
        errno = EIO;
        return -1;
    }
    return 0;
}

// Whether the folder path[0, length) was made (or looked at) for the previous entry.
static bool made_before(const char* path, std::size_t length) {
    return length < made_path.size() && made_path[length] == '\\' &&
           made_path.compare(0, length, path, length) == 0;
}

// Whether a final path lies below the output folder's.
static bool lies_below_output(const std::string& reached) {
    const std::size_t size = output_final_path.size();
    return reached.size() > size && reached[size] == '\\' &&
           _strnicmp(reached.c_str(), output_final_path.c_str(), size) == 0;
}

// Whether the folder that a reparse point at `path` leads to lies below the output folder. One
// that leads nowhere cannot be shown to, and is refused as well.
static EntryStatus check_reparse_folder(const char* path) {
    const HANDLE folder = open_for_facts(path, 0);
    if (folder == INVALID_HANDLE_VALUE) {
        return EntryStatus::leaves_folder;
    }
    const std::string reached = final_path(folder);
    CloseHandle(folder);
    return lies_below_output(reached) ? EntryStatus::ready : EntryStatus::leaves_folder;
}

EntryStatus make_entry_folders(const char* tool_path) {
    for (const char* start = tool_path;;) {
        const char* end = std::strchr(start, '\\');
        const std::size_t length =
            end == nullptr ? std::strlen(start) : static_cast<std::size_t>(end - start);
        // Before any call sees the name: a colon would open a hidden stream of another file.
        if (holds_character_windows_refuses(start, length)) {
            return EntryStatus::refused_name;
        }
        if (names_windows_device(start, length)) {
            return EntryStatus::names_device;
        }
        if (end == nullptr) {
            break;
        }
        start = end + 1;
    }
    // Each folder is made, or looked at, in a parent already proven to lie below the output
    // folder: a plain folder there lies below it too, and a reparse point (a symbolic link, a
    // junction, a mount point) is followed only when its final path does.
    std::string path(tool_path);
    for (std::size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1)) {
        if (at == 0 || path[at - 1] == '\\' || made_before(tool_path, at)) {
            continue;
        }
        path[at] = '\0';
        const DWORD attributes = GetFileAttributesA(path.c_str());
        EntryStatus status = EntryStatus::ready;
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            // Something that shows no attributes yet is there: a link that leads nowhere.
            if (_mkdir(path.c_str()) != 0) {
                status = errno == EEXIST ? check_reparse_folder(path.c_str()) : EntryStatus::failed;
            }
        } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            status = check_reparse_folder(path.c_str());
        } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            errno = ENOTDIR;
            status = EntryStatus::failed;
        }
        path[at] = '\\';
        if (status != EntryStatus::ready) {
            made_path.clear();
            return status;
        }
    }
    made_path = tool_path;
    return EntryStatus::ready;
}

// Whether the final path of a file that an entry's name opened is that name's own: the output
// folder's final path and the tool path, letters compared without case and every component less
// the dots and spaces that Windows drops. A symbolic link to a file, which Windows (and Wine)
// may show as a plain file, leads elsewhere.
static bool is_own_path(const std::string& reached, const char* tool_path) {
    std::string own = output_final_path;
    for (const char* start = tool_path;;) {
        const char* end = std::strchr(start, '\\');
        std::size_t length =
            end == nullptr ? std::strlen(start) : static_cast<std::size_t>(end - start);
        while (length > 0 && (start[length - 1] == '.' || start[length - 1] == ' ')) {
            --length;
        }
        if (length > 0) {
            own += '\\';
            own.append(start, length);
        }
        if (end == nullptr) {
            break;
        }
        start = end + 1;
    }
    return reached.size() == own.size() && _stricmp(reached.c_str(), own.c_str()) == 0;
}

// Creates the entry's file anew, never replacing anything, with its identity.
static EntryStatus create_new_entry_file(const char* tool_path, EntryFile* file) {
    const int fd =
        _open(tool_path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        return EntryStatus::failed;
    }
    if (identity_of_descriptor(fd, &file->identity) != 0) {
        close_keeping_errno(fd);
        return EntryStatus::failed;
    }
    file->stream = write_stream(fd);
    return file->stream == nullptr ? EntryStatus::failed : EntryStatus::ready;
}

// A file that does not exist yet, the usual case, is simply created. What exists is looked at
// first: the file it leads to is checked against `keep`; a link (a reparse point, or a file
// whose final path is not the name's own) that leads out of the output folder is refused; a
// folder fails; a file with other names is replaced; anything else, a link that stays inside
// among them, is written as it is.
EntryStatus create_entry_file(const char* tool_path, const FileIdentity* keep, std::size_t count,
                              EntryFile* file, std::size_t* kept) {
    file->existed = false;
    const EntryStatus created = create_new_entry_file(tool_path, file);
    if (created == EntryStatus::ready || errno != EEXIST) {
        return created;
    }
    const DWORD attributes = GetFileAttributesA(tool_path);
    const HANDLE target = open_for_facts(tool_path, 0);
    BY_HANDLE_FILE_INFORMATION facts{};
    std::string reached;
    const bool known =
        target != INVALID_HANDLE_VALUE && GetFileInformationByHandle(target, &facts) != 0;
    if (known) {
        reached = final_path(target);
    }
    if (target != INVALID_HANDLE_VALUE) {
        CloseHandle(target);
    }
    if (known) {
        file->identity = {facts.dwVolumeSerialNumber,
                          static_cast<std::uint64_t>(facts.nFileIndexHigh) << 32U |
                              facts.nFileIndexLow};
        const std::size_t found = find_identity(file->identity, keep, count);
        if (found < count) {
            if (kept != nullptr) {
                *kept = found;
            }
            return EntryStatus::kept_file;
        }
    }
    const bool reparse =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((reparse || !is_own_path(reached, tool_path)) && !lies_below_output(reached)) {
        return EntryStatus::leaves_folder;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        errno = EISDIR;
        return EntryStatus::failed;
    }
    // A file with other names would change under them too: this name alone is removed (it is
    // the file's own, no link, so removing it removes nothing else) and a new file made.
    if (known && facts.nNumberOfLinks > 1 && !reparse && is_own_path(reached, tool_path)) {
        if (DeleteFileA(tool_path) == 0) {
            set_errno_from(GetLastError());
            return EntryStatus::failed;
        }
        return create_new_entry_file(tool_path, file);
    }
    const int fd = _open(tool_path, _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        return EntryStatus::failed;
    }
    file->existed = true;
    file->stream = write_stream(fd);
    return file->stream == nullptr ? EntryStatus::failed : EntryStatus::ready;
}

int empty_entry_file(std::FILE* stream) {
    return _chsize_s(_fileno(stream), 0) == 0 ? 0 : -1;
}

// ---- Folder enumeration -----------------------------------------------------------------------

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
static HANDLE find_first(const std::string& pattern, int* find_mode, WIN32_FIND_DATAA* found) {
    if (*find_mode < 0) {
        OSVERSIONINFOA version;
        std::memset(&version, 0, sizeof version);
        version.dwOSVersionInfoSize = 148;
        (void)GetVersionExA(&version);
        *find_mode = version.dwPlatformId <= 1 ? 0 : 1;
    }
    if (*find_mode == 0) {
        return FindFirstFileA(pattern.c_str(), found);
    }
    return FindFirstFileExA(pattern.c_str(), FindExInfoStandard, found, FindExSearchNameMatch,
                            nullptr, 0);
}

int for_each_item(const std::string& folder_path, int* find_mode,
                  const std::function<void(const FolderItem&)>& handle) {
    // The enumeration stays open while items are handled, and the caller's path changes then.
    const std::string path = folder_path;
    WIN32_FIND_DATAA found;
    const HANDLE search = find_first(path + "\\*.*", find_mode, &found);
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
