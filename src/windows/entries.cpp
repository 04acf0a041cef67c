// Entries' own files below the output folder, on Windows: what stands at an entry's name is
// looked at through every link before anything is written, and written, replaced or refused by
// what beneath.cpp shows of where it lies.
#include "internal.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <sys/stat.h>

// Creates the entry's file anew, never replacing anything, with its identity, asked of the
// handle just opened.
static EntryStatus create_new_entry_file(const std::wstring& path, EntryFile* file) {
    const int fd =
        _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        return EntryStatus::failed;
    }
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (identity_of_handle(handle, &file->identity) != 0) {
        const int saved = errno;
        _close(fd);
        errno = saved;
        return EntryStatus::failed;
    }
    file->stream = write_stream(fd);
    return file->stream == nullptr ? EntryStatus::failed : EntryStatus::ready;
}

// What an entry finds at its name, through any link: the file's identity and number of names,
// whether it is a folder, and its final path (empty when the system cannot tell).
struct FoundFile {
    FileIdentity identity{0, 0};
    DWORD links = 0;
    bool folder = false;
    std::wstring reached;
    bool told = false;  // whether the system told a final path at all, confirmed or not
    bool known = false; // whether the rest is known at all
    int open_error = 0; // why it could not be opened for writing, where it could not
};

// The facts of what a handle is open on; false when the system tells none.
static bool facts_of(HANDLE handle, FoundFile* found) {
    BY_HANDLE_FILE_INFORMATION facts{};
    if (GetFileInformationByHandle(handle, &facts) == 0) {
        return false;
    }
    if (identity_of_handle(handle, &found->identity) != 0) {
        return false;
    }
    found->links = facts.nNumberOfLinks;
    found->folder = (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    found->reached = final_path(handle);
    found->told = !found->reached.empty();
    if (!names_same_file(handle, found->reached)) {
        found->reached.clear();
    }
    found->known = true;
    return true;
}

// Whether the folder lists the last component of `path` under exactly that name, case and all.
static bool listed_as(const std::wstring& path) {
    WIN32_FIND_DATAW item;
    const HANDLE search = FindFirstFileW(path.c_str(), &item);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    FindClose(search);
    return path.compare(path.find_last_of(L'\\') + 1, std::wstring::npos, item.cFileName) == 0;
}

// Opens what stands at an entry's name for writing, which changes nothing yet, and looks at it
// through that descriptor, so that a file written in place costs no second open. What cannot be
// opened for writing (a folder, a read-only file) is looked at through a handle for facts alone,
// and *fd is then -1.
static void look_at(const std::wstring& path, FoundFile* found, int* fd) {
    *fd = _wopen(path.c_str(), _O_WRONLY | _O_BINARY);
    found->open_error = errno;
    if (*fd >= 0) {
        (void)facts_of(reinterpret_cast<HANDLE>(_get_osfhandle(*fd)), found);
        return;
    }
    const HANDLE handle = open_for_facts(path);
    if (handle != INVALID_HANDLE_VALUE) {
        (void)facts_of(handle, found);
        CloseHandle(handle);
    }
}

// Ends with `status`, closing the descriptor that look_at opened and keeping errno.
static EntryStatus closing(int fd, EntryStatus status) {
    if (fd >= 0) {
        const int saved = errno;
        _close(fd);
        errno = saved;
    }
    return status;
}

// A file that does not exist yet, the usual case, is simply created. What exists is looked at
// first, through every link, and the file it leads to checked against `keep`. What the system
// cannot show to lie below the output folder is refused, and so is a folder, and a name that is
// not the file's own (a link, a short name). A file with this one name is opened as it is; one
// with other names too is replaced: its name here, when the folder lists it as the entry's own, is
// removed, which removes that name alone, in a folder inside, and a new file made. Nothing is
// written through a name that leads out.
EntryStatus create_entry_file(const char* tool_path, const FileIdentity* keep, std::size_t count,
                              EntryFile* file, std::size_t* kept, bool may_replace) {
    file->existed = false;
    std::wstring path;
    if (!entry_path(tool_path, std::strlen(tool_path), &path)) {
        return EntryStatus::unreadable_name;
    }
    const char* leaf = find_last_separator(tool_path);
    if (*(leaf == nullptr ? tool_path : leaf + 1) == '\0') {
        errno = *tool_path == '\0' ? ENOENT : EISDIR; // no name, or the name of a folder
        return EntryStatus::failed;
    }
    if (path == base_folder()) {
        errno = EISDIR; // a name that Windows reads as nothing: the output folder itself
        return EntryStatus::failed;
    }
    const EntryStatus created = create_new_entry_file(path, file);
    if (created == EntryStatus::ready || errno != EEXIST || !may_replace) {
        return created;
    }
    FoundFile found;
    int fd = -1;
    look_at(path, &found, &fd);
    file->identity = found.identity;
    const std::size_t at = found.known ? find_identity(found.identity, keep, count) : count;
    if (at < count) {
        if (kept != nullptr) {
            *kept = at;
        }
        return closing(fd, EntryStatus::kept_file);
    }
    // A link to the output folder itself stays inside, and is a folder.
    if (!lies_in_output(found.reached)) {
        // Under Wine, past the old length limit, the system tells no final path at all, where
        // there may be no link either; that cannot be shown to stay inside.
        if (found.known && (!found.told || final_paths_ambiguous())) {
            return closing(fd, EntryStatus::unconfirmed);
        }
        return closing(fd, EntryStatus::leaves_folder);
    }
    if (found.folder) {
        errno = EISDIR;
        return closing(fd, EntryStatus::failed);
    }
    // A link at the name, of any kind, reaches another name: the final path tells it without a
    // look at the link itself, which Wine would not show as one. So does a name reached through
    // a folder link on the way, whatever the folder it leads to is called.
    if (entry_reached_through_link() || !reaches_own_name(path, found.reached)) {
        return closing(fd, EntryStatus::other_name);
    }
    if (found.links == 1) {
        // Its one name is this one, inside: written as it is, once the caller has made sure that
        // no earlier entry made it (names that differ in case alone do) and emptied it.
        if (fd < 0) {
            errno = found.open_error; // a read-only file, say
            return EntryStatus::failed;
        }
        file->existed = true;
        file->stream = write_stream(fd);
        return file->stream == nullptr ? EntryStatus::failed : EntryStatus::ready;
    }
    // Windows removes no name of a file that is open.
    (void)closing(fd, EntryStatus::ready);
    // Its name here is removed only when it is the entry's own, as the folder lists it: Windows,
    // and Wine in a folder that tells case apart, open "AB" or a link "ab" for the entry "Ab", and
    // would remove that name, which no entry named.
    if (!listed_as(path)) {
        return EntryStatus::other_name;
    }
    if (DeleteFileW(path.c_str()) == 0) {
        set_errno_from(GetLastError());
        return EntryStatus::failed;
    }
    return create_new_entry_file(path, file);
}

int empty_entry_file(std::FILE* stream) {
    return _chsize_s(_fileno(stream), 0) == 0 ? 0 : -1;
}
