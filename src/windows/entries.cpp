// Entries' own files below the output folder, on Windows: each is made, or opened, by its one
// name in the folder that beneath.cpp judged and holds, and what stands at the name already is
// looked at through every link before anything is written, and written, replaced or refused by
// what it shows of where it lies.
#include "internal.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>

// Takes a file opened for writing as the entry's.
static EntryStatus entry_stream_on(HANDLE handle, EntryFile* file) {
    const int fd = descriptor_for(handle, _O_WRONLY | _O_BINARY);
    file->stream = fd < 0 ? nullptr : write_stream(fd);
    return file->stream == nullptr ? EntryStatus::failed : EntryStatus::ready;
}

// A file just made takes the volume of the folder it was made in, which it shares, asked once
// for the folder, and its own index; where that volume tells no serial, all its handle tells.
int identity_of_made_file(HANDLE file, FileIdentity* identity) {
    const std::uint64_t serial = entry_folder_serial();
    if (serial != 0 && index_of(file, &identity->index)) {
        identity->volume = serial;
        return 0;
    }
    return identity_of_handle(file, identity);
}

// Takes a file just made as the entry's, with its identity.
static EntryStatus new_entry_file(HANDLE handle, EntryFile* file) {
    if (identity_of_made_file(handle, &file->identity) != 0) {
        const int saved = errno;
        CloseHandle(handle);
        errno = saved;
        return EntryStatus::failed;
    }
    return entry_stream_on(handle, file);
}

// What an entry finds at its name, through any link: the file's identity and number of names,
// whether it is a folder, or no file at all, and its final path (empty when the system cannot
// tell).
struct FoundFile {
    FileIdentity identity{0, 0};
    DWORD links = 0;
    bool folder = false;
    bool special = false; // a pipe or a device, which Wine shows where a Unix one stands
    std::wstring reached;
    bool told = false;  // whether the system told a final path at all, confirmed or not
    bool known = false; // whether the rest is known at all
    int open_error = 0; // why it could not be opened for writing, where it could not
};

// The facts of what a handle is open on; false when the system tells none.
static bool facts_of(HANDLE handle, FoundFile* found) {
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        found->special = true;
        found->known = true;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION facts{};
    if (GetFileInformationByHandle(handle, &facts) == 0 ||
        identity_of_handle(handle, &found->identity) != 0) {
        return false;
    }
    found->links = facts.nNumberOfLinks;
    found->folder = (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    found->reached = final_path(handle);
    // A final path that cannot be confirmed either way is none told.
    const int named = names_which_file(handle, found->reached);
    found->told = named != -1;
    if (named != 1) {
        found->reached.clear();
    }
    found->known = true;
    return true;
}

// Opens what stands at an entry's name in its folder for reading and writing, which changes
// nothing yet, and looks at it through that handle, so that a file kept as it is costs no second
// open; one that may be written but not read is opened for writing alone. What cannot be opened
// for writing (a folder, a read-only file) is looked at through a handle for facts alone, and
// *handle is then INVALID_HANDLE_VALUE; *readable tells whether it may be read.
static void look_at(HANDLE folder, const std::wstring& leaf, FoundFile* found, HANDLE* handle,
                    bool* readable) {
    *readable = open_file_in(folder, leaf, GENERIC_READ | GENERIC_WRITE, handle) == Opened::ready;
    if (*readable ||
        (errno == EACCES && open_file_in(folder, leaf, GENERIC_WRITE, handle) == Opened::ready)) {
        (void)facts_of(*handle, found);
        return;
    }
    found->open_error = errno;
    HANDLE facts = INVALID_HANDLE_VALUE;
    if (open_facts_in(folder, leaf, &facts) == Opened::ready) {
        (void)facts_of(facts, found);
        CloseHandle(facts);
    }
}

// Ends with `status`, closing the handle that look_at opened and keeping errno.
static EntryStatus closing(HANDLE handle, EntryStatus status) {
    if (handle != INVALID_HANDLE_VALUE) {
        const int saved = errno;
        CloseHandle(handle);
        errno = saved;
    }
    return status;
}

// Whether two names are one without regard to case, as the file system reads them, in every
// script: the runtime's _wcsicmp folds ASCII letters alone.
static bool same_letters(const std::wstring& left, const std::wstring& right) {
    return left.size() == right.size() &&
           CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                                static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

// Whether the final path that the entry's name reached is the name's own: exactly the final path
// of the folder that holds it with the name as that folder lists it, and that name the entry's
// own but for case. A link reaches another name, also one that differs from it in case alone in a
// folder that tells case apart; and a short name ("LONG~1.TXT") reaches the long one. The name
// as the folder lists it goes to *listed.
static bool reaches_own_name(HANDLE folder, const std::wstring& leaf, const std::wstring& reached,
                             ListedName* listed) {
    const std::wstring& folder_path = entry_folder_final_path();
    return !reached.empty() && !folder_path.empty() && list_in(folder, leaf, listed) &&
           same_letters(listed->name, leaf) && reached == joined(folder_path, listed->name);
}

// Where what stands at the name is not the name's own file: a link, a short name, or what the
// system shows no final path of.
static EntryStatus judge_other_name(const FoundFile& found) {
    // A link to the output folder itself stays inside, and is a folder.
    if (lies_in_output(found.reached)) {
        if (found.folder) {
            errno = EISDIR;
            return EntryStatus::failed;
        }
        return EntryStatus::other_name;
    }
    // Under Wine, past the old length limit, the system tells no final path at all, where there
    // may be no link either; and one on another drive may lie inside through it. Neither can be
    // shown to stay inside.
    if (!found.told || (!found.reached.empty() && may_lie_in_output(found.reached))) {
        return EntryStatus::unconfirmed;
    }
    return EntryStatus::leaves_folder;
}

// A file with other names is replaced through its name here alone, when the folder lists it as
// the entry's own, case and all: Windows, and Wine in a folder that tells case apart, open "AB"
// or a link "ab" for the entry "Ab", and would replace that name, which no entry named.
static EntryStatus replace_other_names(HANDLE folder, const std::wstring& leaf,
                                       const ListedName& listed, EntryFile* file) {
    if (listed.name != leaf) {
        return EntryStatus::other_name;
    }
    note_replacement(folder, leaf, 0);
    file->existed = true;
    return EntryStatus::ready;
}

// What exists at the entry's name is looked at first, through every link, and the file it leads
// to checked against `keep`. What the system cannot show to lie below the output folder is
// refused, and so is a folder, a pipe or a device, and a name that is not the file's own (a link,
// a short name). A file with this one name is opened as it is; one with other names too is
// replaced. Nothing is written through a name that leads out.
static EntryStatus reuse_or_replace(HANDLE folder, const std::wstring& leaf,
                                    const FileIdentity* keep, std::size_t count, EntryFile* file,
                                    std::size_t* kept) {
    FoundFile found;
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool readable = false;
    look_at(folder, leaf, &found, &handle, &readable);
    file->identity = found.identity;
    if (!found.known) {
        return closing(handle, EntryStatus::leaves_folder); // a link that leads nowhere
    }
    if (found.special) {
        return closing(handle, EntryStatus::not_regular);
    }
    const std::size_t at = find_identity(found.identity, keep, count);
    if (at < count) {
        if (kept != nullptr) {
            *kept = at;
        }
        return closing(handle, EntryStatus::kept_file);
    }
    if (final_paths_ambiguous()) {
        return closing(handle, EntryStatus::unconfirmed);
    }
    ListedName listed;
    if (!reaches_own_name(folder, leaf, found.reached, &listed)) {
        return closing(handle, judge_other_name(found));
    }
    if (found.folder) {
        errno = EISDIR;
        return closing(handle, EntryStatus::failed);
    }
    // A name reached through a folder link on the way is another name of its file, whatever the
    // folder it leads to is called.
    if (entry_reached_through_link()) {
        return closing(handle, EntryStatus::other_name);
    }
    if (found.links == 1) {
        // Its one name is this one, inside: kept, or replaced by a new file beside it, once the
        // caller has made sure that no earlier entry made it (names that differ in case alone
        // do) and compared its bytes with the entry's.
        if (handle == INVALID_HANDLE_VALUE) {
            errno = found.open_error; // a read-only file, say
            return EntryStatus::failed;
        }
        file->existed = true;
        FILE_BASIC_INFO basic{};
        const DWORD attributes =
            GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) != 0
                ? basic.FileAttributes
                : 0;
        note_replacement(folder, leaf, attributes);
        LARGE_INTEGER size{};
        if (!readable || GetFileSizeEx(handle, &size) == 0) {
            return closing(handle, EntryStatus::ready);
        }
        file->current = descriptor_for(handle, _O_RDONLY | _O_BINARY);
        file->current_size = static_cast<std::uint64_t>(size.QuadPart);
        return file->current < 0 ? EntryStatus::failed : EntryStatus::ready;
    }
    // Windows replaces no name of a file that is open.
    (void)closing(handle, EntryStatus::ready);
    return replace_other_names(folder, leaf, listed, file);
}

int check_entry_name(const char* tool_path) {
    const char* separator = find_last_separator(tool_path);
    const char* leaf = separator == nullptr ? tool_path : separator + 1;
    if (*leaf == '\0') {
        errno = *tool_path == '\0' ? ENOENT : EISDIR; // no name, or the name of a folder
        return -1;
    }
    if (entry_component(leaf, std::strlen(leaf)).empty()) {
        errno = EISDIR; // a name that Windows reads as nothing: the folder itself
        return -1;
    }
    return 0;
}

EntryStatus create_entry_file(const char* tool_path, const FileIdentity* keep, std::size_t count,
                              EntryFile* file, std::size_t* kept, bool may_replace) {
    file->existed = false;
    file->current = -1;
    const char* separator = find_last_separator(tool_path);
    const char* raw_leaf = separator == nullptr ? tool_path : separator + 1;
    if (*raw_leaf != '\0' && !valid_in_code_page(raw_leaf, std::strlen(raw_leaf), 0)) {
        return EntryStatus::unreadable_name;
    }
    if (check_entry_name(tool_path) != 0) {
        return EntryStatus::failed;
    }
    const std::wstring leaf = entry_component(raw_leaf, std::strlen(raw_leaf));
    EntryStatus status = EntryStatus::ready;
    const HANDLE folder = entry_folder(&status);
    if (folder == INVALID_HANDLE_VALUE) {
        return status; // a folder let go, and no longer what it was when it was judged
    }
    HANDLE made = INVALID_HANDLE_VALUE;
    const Opened created = create_file_in(folder, leaf, &made);
    if (created == Opened::ready) {
        return new_entry_file(made, file);
    }
    if (created != Opened::exists || !may_replace) {
        return EntryStatus::failed;
    }
    return reuse_or_replace(folder, leaf, keep, count, file, kept);
}

// A new file is identified as it is made here, its index through the handle it was made with:
// no file is left for later, and nothing is asked again.
int identify_earlier_file(const char* /*tool_path*/, FileIdentity* /*identity*/) {
    errno = ENOSYS;
    return -1;
}
