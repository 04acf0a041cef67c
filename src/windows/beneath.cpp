// Paths below the output folder, on Windows: whether a write stays inside.
//
// Windows resolves an entry's path itself, so each folder of it is made, or looked at, in a parent
// already shown to lie below the output folder: a plain folder there lies below it too, and a
// reparse point (a symbolic link, a junction, a mount point) is followed only when the final path
// the system gives for it (GetFinalPathNameByHandleW) lies below the output folder's own final
// path. What stands at an entry's own name is judged the same way before it is written.
#include "internal.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <sys/stat.h>

bool kernel_resolve_allowed = true; // the system resolves paths; reparse points are checked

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
