// Paths below the output folder, on Windows: whether a write stays inside.
//
// Windows resolves an entry's path itself, so each folder of it is made, or looked at, in a parent
// already shown to lie below the output folder: a plain folder there lies below it too, and a
// reparse point (a symbolic link, a junction, a mount point) is followed only when the final path
// the system gives for it (GetFinalPathNameByHandleW) lies below the output folder's own final
// path. What stands at an entry's own name is judged the same way (entries.cpp) before it is
// written.
#include "internal.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

bool kernel_resolve_allowed = true; // the system resolves paths; reparse points are checked

// Whether `reached`, a final path that the system gave for `handle`, names the very file that
// `handle` is open on: the same volume and file index. Text alone proves nothing, as a Unix name
// under Wine may hold a backslash: the final path of a folder "out\x" beside "out" reads exactly
// like that of "x" inside "out". False where it cannot be told.
bool names_same_file(HANDLE handle, const std::wstring& reached) {
    BY_HANDLE_FILE_INFORMATION mine{};
    if (reached.empty() || GetFileInformationByHandle(handle, &mine) == 0) {
        return false;
    }
    const HANDLE named = open_for_facts(reached);
    if (named == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION theirs{};
    const bool told = GetFileInformationByHandle(named, &theirs) != 0;
    CloseHandle(named);
    // A final path ends in no reparse point: one there (a link to a folder, as Wine shows it by
    // its name, not through the handle that followed it) reached the file again another way.
    const DWORD attributes = GetFileAttributesW(reached.c_str());
    return told && attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
           mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
           mine.nFileIndexHigh == theirs.nFileIndexHigh &&
           mine.nFileIndexLow == theirs.nFileIndexLow;
}

// The final path of what `handle` is open on, confirmed by the file it names; empty where it is
// not that file or where that cannot be told, which lies nowhere.
static std::wstring confirmed_final_path(HANDLE handle) {
    std::wstring reached = final_path(handle);
    if (!names_same_file(handle, reached)) {
        reached.clear();
    }
    return reached;
}

// The output folder's final path, which every reparse point on an entry's path must stay below.
static std::wstring output_final_path;

// The folders of entries' paths that this run has made or looked at, each shown to lie below the
// output folder, as a tree of tool path components: each is known by the number of its parent
// (0, the output folder itself, is the root) and its component, and numbered in its turn. A
// folder's path names the same folder for the rest of the run: this run removes no folder and
// makes none where something stands, and the only name it removes is an entry's own, a file
// reached by that very name. So each folder is judged once, however the entries alternate
// between trees, and an entry's known folders cost a lookup each, in memory. The tree holds each
// component once, so it is never larger than the table's names.
static std::unordered_map<std::string, std::size_t> known_folders;
// Whether each known folder, by its number, is reached through a reparse point on the way (its
// own or an ancestor's); and whether the path of the entry whose folders were made last is.
static std::vector<bool> linked_folders{false};
static bool entry_through_link = false;
static std::string known_key; // the key being looked up, kept to spare an allocation each time

// The key of `component` in the folder numbered `parent`: the number, a separator, which no
// component holds, and the component.
static const std::string& folder_key(std::size_t parent, const char* component,
                                     std::size_t length) {
    known_key = std::to_string(parent);
    known_key += '\\';
    known_key.append(component, length);
    return known_key;
}

// Whether final paths below the output folder's can be read only one way. Under Wine a Unix name
// may hold a backslash, which a final path keeps as it is: beside the output folder "out", a
// file named "out\f" has a final path that reads exactly like that of "f" inside it, and a link
// "f" in the output folder leading to it reaches a file whose final path, opened again, is that
// same file through the link. So the folders above the output folder are looked at once a run:
// where one of them holds a name that starts with the next component of the output folder's
// path and a backslash, no final path below the output folder shows where it lies.
static bool below_output_is_ambiguous() {
    // The components after the root ("Z:\" or "UNC\server\share\", after the prefix "\\?\"),
    // whose names are no folder's.
    const std::size_t prefix = output_final_path.rfind(L"\\\\?\\", 0) == 0 ? 4 : 0;
    const bool unc = output_final_path.compare(prefix, 4, L"UNC\\") == 0;
    std::size_t at = output_final_path.find(L'\\', prefix);
    for (int more = unc ? 2 : 0; more > 0 && at != std::wstring::npos; --more) {
        at = output_final_path.find(L'\\', at + 1);
    }
    while (at != std::wstring::npos && at + 1 < output_final_path.size()) {
        const std::size_t next = output_final_path.find(L'\\', at + 1);
        const std::wstring component = output_final_path.substr(
            at + 1, next == std::wstring::npos ? std::wstring::npos : next - at - 1);
        // The pattern lists the names that start with the component and go on: '?' matches the
        // backslash of such a name.
        WIN32_FIND_DATAW item;
        const std::wstring pattern = output_final_path.substr(0, at + 1) + component + L"?*";
        const HANDLE search = FindFirstFileW(pattern.c_str(), &item);
        if (search != INVALID_HANDLE_VALUE) {
            bool found = false;
            do {
                found = found || (std::wcslen(item.cFileName) > component.size() &&
                                  item.cFileName[component.size()] == L'\\');
            } while (FindNextFileW(search, &item) != 0);
            FindClose(search);
            if (found) {
                return true;
            }
        }
        at = next;
    }
    return false;
}

// Whether no final path below the output folder can be shown to lie there (see above).
static bool output_ambiguous = false;

bool final_paths_ambiguous() {
    return output_ambiguous;
}

int set_output_folder() {
    known_folders.clear();
    linked_folders.assign(1, false);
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
    output_ambiguous = below_output_is_ambiguous();
    return 0;
}

// Whether a final path lies below the output folder's. Both come from the system, which spells
// one folder one way, so they compare exactly: where a folder tells case apart (any folder under
// Wine, some on Windows), "OUT" beside "out" is another folder. An empty path, one the system
// could not tell, lies nowhere.
static bool lies_below_output(const std::wstring& reached) {
    if (output_ambiguous) {
        return false;
    }
    const std::size_t size = output_final_path.size();
    // A drive's root ends in its separator already.
    const bool boundary = size > 0 && output_final_path[size - 1] == L'\\';
    return reached.size() > size && (boundary || reached[size] == L'\\') &&
           reached.compare(0, size, output_final_path) == 0;
}

bool lies_in_output(const std::wstring& reached) {
    return reached == output_final_path || lies_below_output(reached);
}

// The final path that a path below the entered folder has when no link is on it: the output
// folder's, and the components as Windows reads them. One of the two may be a drive's root, which
// ends in its separator, when the other is not (a folder mapped as a drive, a drive substituted
// for a folder).
static std::wstring own_final_path(const std::wstring& path) {
    std::wstring below = path.substr(base_folder().size());
    if (!below.empty() && below[0] == L'\\') {
        below.erase(0, 1);
    }
    return below.empty() ? output_final_path : joined(output_final_path, below);
}

// Whether the final path that a name reached is the name's own: below the output folder, with
// the letters of the components below it compared without case, as Windows opened them (each
// folder was made or looked at in one already shown to lie inside), and exactly the final path
// of the folder that holds the name, with the name as that folder spells it. A link reaches
// another name, also one that differs from it in case alone in a folder that tells case apart;
// and a short name ("LONG~1.TXT") reaches the long one.
bool reaches_own_name(const std::wstring& path, const std::wstring& reached) {
    const std::wstring own = own_final_path(path);
    // Without case as the file system reads it, in every script: the runtime's _wcsicmp folds
    // ASCII letters alone, and would take "ÜBER.txt" opened by "über.txt" for another name.
    if (reached.size() != own.size() ||
        CompareStringOrdinal(reached.c_str(), static_cast<int>(reached.size()), own.c_str(),
                             static_cast<int>(own.size()), TRUE) != CSTR_EQUAL ||
        !lies_below_output(reached)) {
        return false;
    }
    const std::size_t separator = path.find_last_of(L'\\');
    const std::wstring parent = path.substr(0, separator);
    const std::wstring leaf = path.substr(separator + 1);
    std::wstring folder = output_final_path;
    if (path != joined(base_folder(), leaf)) { // a folder below the output folder
        const HANDLE handle = open_for_facts(parent);
        if (handle == INVALID_HANDLE_VALUE) {
            return false;
        }
        folder = final_path(handle);
        CloseHandle(handle);
    }
    WIN32_FIND_DATAW item;
    const HANDLE search = FindFirstFileW(path.c_str(), &item);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    FindClose(search);
    return !folder.empty() && reached == joined(folder, item.cFileName);
}

// Whether a reparse point at `path` leads to the output folder or a folder below it. One that
// leads nowhere, or to a file, cannot be shown to, and is refused as well.
static EntryStatus check_reparse_folder(const std::wstring& path) {
    const HANDLE folder = open_for_facts(path);
    if (folder == INVALID_HANDLE_VALUE) {
        return EntryStatus::leaves_folder;
    }
    BY_HANDLE_FILE_INFORMATION facts{};
    const bool is_folder = GetFileInformationByHandle(folder, &facts) != 0 &&
                           (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The final path is asked for once: whether the system tells one at all decides the reason
    // of a refusal, and whether it names this folder again decides the rest.
    std::wstring reached = final_path(folder);
    const bool told = !reached.empty();
    if (!names_same_file(folder, reached)) {
        reached.clear();
    }
    CloseHandle(folder);
    // The output folder itself stays inside as much as any folder below it.
    const bool inside = !reached.empty() && !output_ambiguous && lies_in_output(reached);
    if (is_folder && inside) {
        return EntryStatus::ready;
    }
    // A folder that the system shows no final path of, or none that can be read one way, cannot
    // be shown to lie anywhere.
    return is_folder && (output_ambiguous || !told) ? EntryStatus::unconfirmed
                                                    : EntryStatus::leaves_folder;
}

// A file where a folder of an entry's path belongs: reached through a link (Wine shows a link to
// a file as the file), it is a link where a folder belongs, which leads out of every folder.
static EntryStatus check_file_in_the_way(const std::wstring& path) {
    const HANDLE file = open_for_facts(path);
    std::wstring reached;
    if (file != INVALID_HANDLE_VALUE) {
        reached = confirmed_final_path(file);
        CloseHandle(file);
    }
    if (!reaches_own_name(path, reached)) {
        return EntryStatus::leaves_folder;
    }
    errno = ENOTDIR;
    return EntryStatus::failed;
}

EntryStatus make_entry_folders(const char* tool_path) {
    for (const char* start = tool_path;;) {
        const char* end = find_separator(start);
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
    // junction, a mount point) is followed only when its final path does. A folder this run has
    // judged already is not looked at again.
    std::size_t parent = 0;
    entry_through_link = false;
    const char* component = tool_path;
    for (const char* separator = find_separator(tool_path); separator != nullptr;
         separator = find_separator(separator + 1)) {
        const std::string& key =
            folder_key(parent, component, static_cast<std::size_t>(separator - component));
        component = separator + 1;
        const auto known = known_folders.find(key);
        if (known != known_folders.end()) {
            parent = known->second;
            continue;
        }
        std::wstring path;
        (void)entry_path(tool_path, static_cast<std::size_t>(separator - tool_path), &path);
        bool linked = linked_folders[parent];
        // An empty component, or one that Windows reads as nothing, names the output folder.
        if (path == base_folder()) {
            linked = false;
        } else {
            const DWORD attributes = GetFileAttributesW(path.c_str());
            EntryStatus status = EntryStatus::ready;
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                if (CreateDirectoryW(path.c_str(), nullptr) == 0) {
                    const DWORD error = GetLastError();
                    // Something that shows no attributes is there: a link that leads nowhere.
                    status = error == ERROR_ALREADY_EXISTS ? check_reparse_folder(path)
                                                           : EntryStatus::failed;
                    linked = true;
                    set_errno_from(error);
                }
            } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                status = check_reparse_folder(path);
                linked = true;
            } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                status = check_file_in_the_way(path);
            }
            if (status != EntryStatus::ready) {
                return status; // the folders judged before stay what they were
            }
        }
        // The key still stands: nothing above looked another one up.
        parent = known_folders.size() + 1;
        known_folders.emplace(known_key, parent);
        linked_folders.push_back(linked);
    }
    entry_through_link = linked_folders[parent];
    return EntryStatus::ready;
}

bool entry_reached_through_link() {
    return entry_through_link;
}
