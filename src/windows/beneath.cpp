// System services on Windows, through the C runtime and the Win32 API.
#include "platform.hpp"

#include <cerrno>
#include <cstring>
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

// ---- Text and paths ---------------------------------------------------------------------------
//
// Inside the tool, what the user typed and what folders hold are UTF-8, so that any name in any
// script survives; archive names are the ANSI code page's bytes, as the format stores them. The
// system is always called with wide characters, and with the long form of the full path
// ("\\?\C:\..."), which reaches the system's limit of 32,767 characters.

static std::wstring wide_from(UINT code_page, DWORD flags, const char* text, std::size_t length,
                              bool* valid) {
    std::wstring wide;
    if (length == 0) {
        return wide;
    }
    const int size = static_cast<int>(length);
    const int count = MultiByteToWideChar(code_page, flags, text, size, nullptr, 0);
    if (count <= 0) {
        *valid = false;
        return wide;
    }
    wide.resize(static_cast<std::size_t>(count));
    MultiByteToWideChar(code_page, flags, text, size, wide.data(), count);
    return wide;
}

static std::wstring wide_from_utf8(const std::string& text) {
    bool valid = true;
    return wide_from(CP_UTF8, 0, text.data(), text.size(), &valid);
}

static std::string narrow_from(UINT code_page, const wchar_t* text, std::size_t length,
                               bool* lossless) {
    std::string narrow;
    if (length == 0) {
        return narrow;
    }
    const int size = static_cast<int>(length);
    const DWORD flags = code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL used_default = FALSE;
    BOOL* check = code_page == CP_UTF8 ? nullptr : &used_default;
    const int count = WideCharToMultiByte(code_page, flags, text, size, nullptr, 0, nullptr, check);
    if (count <= 0) {
        *lossless = false;
        return narrow;
    }
    narrow.resize(static_cast<std::size_t>(count));
    WideCharToMultiByte(code_page, flags, text, size, narrow.data(), count, nullptr, check);
    if (used_default != FALSE) {
        *lossless = false;
    }
    return narrow;
}

static std::string utf8_from_wide(const wchar_t* text, std::size_t length) {
    bool lossless = true;
    return narrow_from(CP_UTF8, text, length, &lossless);
}

// A UTF-8 name in the ANSI code page, one '?' for each character it lacks: a character beyond
// the Basic Multilingual Plane, two UTF-16 units, counts once.
static std::string ansi_from_utf8(const char* native, bool* lossless) {
    std::wstring wide = wide_from_utf8(native);
    std::wstring characters;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const bool pair = wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size() &&
                          wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF;
        characters += pair ? L'\xFFFF' : wide[i]; // a noncharacter, which no code page holds
        i += pair ? 1 : 0;
    }
    return narrow_from(CP_ACP, characters.data(), characters.size(), lossless);
}

std::string console_name(const char* native) {
    bool lossless = true;
    return ansi_from_utf8(native, &lossless);
}

bool archive_name(const char* native, std::string* stored) {
    bool lossless = true;
    *stored = ansi_from_utf8(native, &lossless);
    return lossless;
}

bool valid_in_code_page(const char* name, std::size_t length, unsigned code_page) {
    bool valid = true;
    (void)wide_from(code_page == 0 ? CP_ACP : code_page, MB_ERR_INVALID_CHARS, name, length,
                    &valid);
    return valid;
}

// The long form of a full path: "\\?\" in front, "\\?\UNC\" for a share.
static std::wstring long_form(const std::wstring& full) {
    if (full.rfind(L"\\\\?\\", 0) == 0) {
        return full;
    }
    if (full.rfind(L"\\\\", 0) == 0) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

// A path the user typed, by the system's ordinary rules (relative to the working folder, "."
// and "..", trailing dots and spaces dropped), in its long form.
static std::wstring typed_path(const char* path) {
    const std::wstring wide = wide_from_utf8(path);
    if (wide.empty()) {
        return wide;
    }
    std::wstring full(32768, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), 32768, full.data(), nullptr);
    if (length == 0 || length >= 32768) {
        return wide;
    }
    full.resize(length);
    return long_form(full);
}

// The folder the tool entered, which relative paths start from: Windows will not make a folder
// of a long path the working folder, so the tool keeps it itself.
static std::wstring entered_folder;

static std::wstring base_folder() {
    if (!entered_folder.empty()) {
        return entered_folder;
    }
    std::wstring current(32768, L'\0');
    const DWORD length = GetCurrentDirectoryW(32768, current.data());
    current.resize(length < 32768 ? length : 0);
    return long_form(current);
}

// Appends the components of a relative path, separated by backslashes (and, in names the
// enumeration gave, slashes too), to `full`: empty components and "." are left out; with
// `drop_trailing`, so are the dots and spaces that end each component, as Windows drops them
// from ordinary paths, which the long form would not.
static void append_components(std::wstring* full, const std::wstring& relative,
                              bool drop_trailing) {
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find_first_of(L"\\/", start);
        if (end == std::wstring::npos) {
            end = relative.size();
        }
        std::size_t length = end - start;
        if (drop_trailing) {
            while (length > 0 &&
                   (relative[start + length - 1] == L'.' || relative[start + length - 1] == L' ')) {
                --length;
            }
        }
        const bool dot = length == 1 && relative[start] == L'.';
        if (length > 0 && !dot) {
            *full += L'\\';
            full->append(relative, start, length);
        }
        start = end + 1;
    }
}

// A path of the enumeration's names (UTF-8, from the entered folder): exactly those names.
static std::wstring scanned_path(const std::string& path) {
    std::wstring full = base_folder();
    append_components(&full, wide_from_utf8(path), false);
    return full;
}

// An entry's tool path (the code page's bytes), below the entered folder; false when the bytes
// are not valid in the code page.
static bool entry_path(const char* tool_path, std::size_t length, std::wstring* full) {
    if (!valid_in_code_page(tool_path, length, 0)) {
        return false;
    }
    bool valid = true;
    const std::wstring wide = wide_from(CP_ACP, 0, tool_path, length, &valid);
    *full = base_folder();
    append_components(full, wide, true);
    return true;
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
static const wchar_t* next_argument(const wchar_t* at, std::wstring* argument, bool* wildcards) {
    argument->clear();
    *wildcards = false;
    bool quoted = false;
    for (; *at != L'\0' && (quoted || (*at != L' ' && *at != L'\t')); ++at) {
        std::size_t backslashes = 0;
        while (at[backslashes] == L'\\') {
            ++backslashes;
        }
        if (at[backslashes] == L'"') {
            argument->append(backslashes / 2, L'\\');
            at += backslashes;
            if (backslashes % 2 == 1) {
                *argument += L'"';
            } else if (quoted && at[1] == L'"') {
                *argument += L'"'; // "" inside quotation marks is a literal mark
                ++at;
            } else {
                quoted = !quoted;
            }
            continue;
        }
        if (backslashes > 0) {
            argument->append(backslashes, L'\\');
            at += backslashes - 1;
            continue;
        }
        if (!quoted && (*at == L'*' || *at == L'?')) {
            *wildcards = true;
        }
        *argument += *at;
    }
    while (*at == L' ' || *at == L'\t') {
        ++at;
    }
    return at;
}

// What a pattern stands for, as Windows console programs expand it: the one file it matches, with
// the pattern's folder in front; the pattern as typed when it matches nothing; and when it
// matches several, nothing (false). "." and ".." never count.
static bool expand_pattern(std::wstring* argument) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(
        typed_path(utf8_from_wide(argument->data(), argument->size()).c_str()).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return true;
    }
    std::wstring match;
    int matches = 0;
    do {
        if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0) {
            match = found.cFileName;
            ++matches;
        }
    } while (matches < 2 && FindNextFileW(search, &found) != 0);
    FindClose(search);
    if (matches > 1) {
        return false;
    }
    if (matches == 1) {
        const std::size_t folder = argument->find_last_of(L"\\/:");
        *argument = (folder == std::wstring::npos ? L"" : argument->substr(0, folder + 1)) + match;
    }
    return true;
}

std::vector<std::string> command_arguments(int /*argc*/, char** /*argv*/, std::string* ambiguous) {
    const wchar_t* at = GetCommandLineW();
    // The program's name ends at the closing quotation mark, or at white space.
    if (*at == L'"') {
        at = std::wcschr(at + 1, L'"');
        at = at == nullptr ? L"" : at + 1;
    }
    while (*at != L'\0' && *at != L' ' && *at != L'\t') {
        ++at;
    }
    while (*at == L' ' || *at == L'\t') {
        ++at;
    }
    std::vector<std::string> arguments;
    std::wstring argument;
    bool wildcards = false;
    while (*at != L'\0') {
        at = next_argument(at, &argument, &wildcards);
        const bool single = !wildcards || expand_pattern(&argument);
        arguments.push_back(utf8_from_wide(argument.data(), argument.size()));
        if (!single && ambiguous->empty()) {
            *ambiguous = arguments.back();
        }
    }
    return arguments;
}

// ---- Names ------------------------------------------------------------------------------------

// Whether a path names a folder; when it does not, errno tells why.
static bool is_folder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        set_errno_from(GetLastError());
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

int change_folder(const char* path) {
    const std::wstring full = typed_path(path);
    if (full.empty() || !is_folder(full)) {
        if (full.empty()) {
            errno = ENOENT;
        }
        return -1;
    }
    entered_folder = full;
    // Short paths become the working folder too, as any program would have it; long ones cannot.
    (void)SetCurrentDirectoryW(full.c_str());
    return 0;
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
    const std::wstring full = typed_path(path);
    std::FILE* stream = _wfopen(full.c_str(), L"rb");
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

// ---- Entries below the output folder ----------------------------------------------------------

bool kernel_resolve_allowed = true; // the system resolves paths; reparse points are checked

// Any access to a file or folder, shared in every way, for what its handle tells.
static HANDLE open_for_facts(const std::wstring& path) {
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The final path of an open file or folder, with every reparse point resolved; empty when the
// system cannot tell.
static std::wstring final_path(HANDLE handle) {
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), 32768,
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    buffer.resize(length == 0 || length >= 32768 ? 0 : length);
    return buffer;
}

// The output folder's final path, which every reparse point on an entry's path must stay below;
// and the previous entry's path, whose folders need no second look (names in a table mostly
// share their folders with the name before).
static std::wstring output_final_path;
static std::string made_path;

int set_output_folder() {
    made_path.clear();
    const HANDLE folder = open_for_facts(base_folder());
    if (folder == INVALID_HANDLE_VALUE) {
        set_errno_from(GetLastError());
        return -1;
    }
    output_final_path = final_path(folder);
    CloseHandle(folder);
    // Where the system cannot tell a final path (Wine, for paths past the old limit), the
    // folder's own full path stands for it; reparse points below it are then refused.
    if (output_final_path.empty()) {
        output_final_path = base_folder();
    }
    return 0;
}

// Whether the folder path[0, length) was made (or looked at) for the previous entry.
static bool made_before(const char* path, std::size_t length) {
    return length < made_path.size() && made_path[length] == '\\' &&
           made_path.compare(0, length, path, length) == 0;
}

// Whether a final path lies below the output folder's; letters compare without case.
static bool lies_below_output(const std::wstring& reached) {
    const std::size_t size = output_final_path.size();
    return reached.size() > size && reached[size] == L'\\' &&
           _wcsnicmp(reached.c_str(), output_final_path.c_str(), size) == 0;
}

// Whether the folder that a reparse point at `path` leads to lies below the output folder. One
// that leads nowhere cannot be shown to, and is refused as well.
static EntryStatus check_reparse_folder(const std::wstring& path) {
    const HANDLE folder = open_for_facts(path);
    if (folder == INVALID_HANDLE_VALUE) {
        return EntryStatus::leaves_folder;
    }
    const std::wstring reached = final_path(folder);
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
    std::wstring whole;
    if (!entry_path(tool_path, std::strlen(tool_path), &whole)) {
        return EntryStatus::unreadable_name;
    }
    // Each folder is made, or looked at, in a parent already proven to lie below the output
    // folder: a plain folder there lies below it too, and a reparse point (a symbolic link, a
    // junction, a mount point) is followed only when its final path does.
    for (const char* separator = std::strchr(tool_path, '\\'); separator != nullptr;
         separator = std::strchr(separator + 1, '\\')) {
        const auto at = static_cast<std::size_t>(separator - tool_path);
        if (made_before(tool_path, at)) {
            continue;
        }
        std::wstring path;
        (void)entry_path(tool_path, at, &path);
        if (path == base_folder()) {
            continue; // an empty component, or one that Windows reads as nothing
        }
        const DWORD attributes = GetFileAttributesW(path.c_str());
        EntryStatus status = EntryStatus::ready;
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            if (CreateDirectoryW(path.c_str(), nullptr) == 0) {
                const DWORD error = GetLastError();
                // Something that shows no attributes is there: a link that leads nowhere.
                status = error == ERROR_ALREADY_EXISTS ? check_reparse_folder(path)
                                                       : EntryStatus::failed;
                set_errno_from(error);
            }
        } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            status = check_reparse_folder(path);
        } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            errno = ENOTDIR;
            status = EntryStatus::failed;
        }
        if (status != EntryStatus::ready) {
            made_path.clear();
            return status;
        }
    }
    made_path = tool_path;
    return EntryStatus::ready;
}

// Creates the entry's file anew, never replacing anything. Its identity is asked for only if an
// entry finds a file there later (entry_identity): the call costs as much as the create.
static EntryStatus create_new_entry_file(const std::wstring& path, EntryFile* file) {
    const int fd =
        _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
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
    std::wstring path;
    if (!entry_path(tool_path, std::strlen(tool_path), &path)) {
        return EntryStatus::unreadable_name;
    }
    const char* leaf = std::strrchr(tool_path, '\\');
    if (*(leaf == nullptr ? tool_path : leaf + 1) == '\0') {
        errno = *tool_path == '\0' ? ENOENT : EISDIR; // no name, or the name of a folder
        return EntryStatus::failed;
    }
    const EntryStatus created = create_new_entry_file(path, file);
    if (created == EntryStatus::ready || errno != EEXIST) {
        return created;
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const HANDLE target = open_for_facts(path);
    BY_HANDLE_FILE_INFORMATION facts{};
    std::wstring reached;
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
    // The name's own final path: the output folder's and the components as Windows reads them.
    const std::wstring own = output_final_path + path.substr(base_folder().size());
    // A final path the system cannot tell leaves the reparse attribute alone to judge by.
    const bool own_path = reached.empty() || (reached.size() == own.size() &&
                                              _wcsicmp(reached.c_str(), own.c_str()) == 0);
    const bool reparse =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((reparse || !own_path) && !lies_below_output(reached)) {
        return EntryStatus::leaves_folder;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        errno = EISDIR;
        return EntryStatus::failed;
    }
    // A file with other names would change under them too: this name alone is removed (it is
    // the file's own, no link, so removing it removes nothing else) and a new file made.
    if (known && facts.nNumberOfLinks > 1 && !reparse && own_path) {
        if (DeleteFileW(path.c_str()) == 0) {
            set_errno_from(GetLastError());
            return EntryStatus::failed;
        }
        return create_new_entry_file(path, file);
    }
    const int fd = _wopen(path.c_str(), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        return EntryStatus::failed;
    }
    file->existed = true;
    file->stream = write_stream(fd);
    return file->stream == nullptr ? EntryStatus::failed : EntryStatus::ready;
}

int entry_identity(const char* tool_path, FileIdentity* identity) {
    std::wstring path;
    if (!entry_path(tool_path, std::strlen(tool_path), &path)) {
        errno = EINVAL;
        return -1;
    }
    const HANDLE file = open_for_facts(path);
    if (file == INVALID_HANDLE_VALUE) {
        set_errno_from(GetLastError());
        return -1;
    }
    const int result = identity_of_handle(file, identity);
    CloseHandle(file);
    return result;
}

int empty_entry_file(std::FILE* stream) {
    return _chsize_s(_fileno(stream), 0) == 0 ? 0 : -1;
}

// ---- Folder enumeration -----------------------------------------------------------------------

// The identity of a file found by the enumeration; {0, 0} when it cannot be opened, which no
// file open for writing has.
static FileIdentity identity_of_path(const std::wstring& path) {
    FileIdentity identity{0, 0};
    const HANDLE file = open_for_facts(path);
    if (file != INVALID_HANDLE_VALUE) {
        (void)identity_of_handle(file, &identity);
        CloseHandle(file);
    }
    return identity;
}

// Starts the enumeration with the call the system's version calls for, chosen once per run:
// the basic call on the old Win32s and Windows 9x platforms, the extended call on NT.
static HANDLE find_first(const std::wstring& pattern, int* find_mode, WIN32_FIND_DATAW* found) {
    if (*find_mode < 0) {
        OSVERSIONINFOA version;
        std::memset(&version, 0, sizeof version);
        version.dwOSVersionInfoSize = 148;
        (void)GetVersionExA(&version);
        *find_mode = version.dwPlatformId <= 1 ? 0 : 1;
    }
    if (*find_mode == 0) {
        return FindFirstFileW(pattern.c_str(), found);
    }
    return FindFirstFileExW(pattern.c_str(), FindExInfoStandard, found, FindExSearchNameMatch,
                            nullptr, 0);
}

int for_each_item(const std::string& folder_path, int* find_mode,
                  const std::function<void(const FolderItem&)>& handle) {
    // The enumeration stays open while items are handled, and the caller's path changes then.
    const std::wstring path = scanned_path(folder_path);
    WIN32_FIND_DATAW found;
    const HANDLE search = find_first(path + L"\\*.*", find_mode, &found);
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
        const wchar_t* name = found.cFileName;
        if (std::wcscmp(name, L".") != 0 && std::wcscmp(name, L"..") != 0) {
            const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            const std::string utf8 = utf8_from_wide(name, std::wcslen(name));
            FolderItem item{utf8.c_str(),
                            folder ? ItemKind::folder : ItemKind::file,
                            static_cast<std::uint64_t>(found.nFileSizeHigh) << 32U |
                                found.nFileSizeLow,
                            {0, 0}};
            if (!folder) {
                item.identity = identity_of_path(path + L"\\" + name);
            }
            handle(item);
        }
        if (FindNextFileW(search, &found) == 0) {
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
