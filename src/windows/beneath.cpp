// Paths below the output folder, on Windows: whether a write stays inside.
//
// Each folder of an entry's path is made, or opened, by its one name in its parent, a folder the
// tool holds open and has shown to lie below the output folder, never by a path: a plain folder
// there lies below it too, and a reparse point (a symbolic link, a junction, a mount point) is
// followed only when the final path the system gives for the folder it reaches
// (GetFinalPathNameByHandleW) lies below the output folder's own final path. The folder then stays
// held, and the entry's file is made in it through its handle (entries.cpp): whatever the path
// names by then, the file goes into the folder that was judged.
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
// like that of "x" inside "out" (which the look above the output folder catches, see
// below_output_is_ambiguous). False where it cannot be told. A final path may end in a reparse
// point: one that a mount point gives, which is the folder itself.
int names_which_file(HANDLE handle, const std::wstring& reached) {
    BY_HANDLE_FILE_INFORMATION mine{};
    if (reached.empty() || GetFileInformationByHandle(handle, &mine) == 0) {
        return -1;
    }
    const HANDLE named = open_for_facts(reached);
    if (named == INVALID_HANDLE_VALUE) {
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION theirs{};
    const bool told = GetFileInformationByHandle(named, &theirs) != 0;
    CloseHandle(named);
    if (!told) {
        return -1;
    }
    return mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
                   mine.nFileIndexHigh == theirs.nFileIndexHigh &&
                   mine.nFileIndexLow == theirs.nFileIndexLow
               ? 1
               : 0;
}

bool names_same_file(HANDLE handle, const std::wstring& reached) {
    return names_which_file(handle, reached) == 1;
}

std::wstring confirmed_final_path(HANDLE handle) {
    std::wstring reached = final_path(handle);
    if (!names_same_file(handle, reached)) {
        reached.clear();
    }
    return reached;
}

// ---- The output folder --------------------------------------------------------------------------

// The output folder's final path, which every reparse point on an entry's path must stay below.
static std::wstring output_final_path;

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
    return !output_ambiguous && (reached == output_final_path || lies_below_output(reached));
}

// The root of a final path: "\\?\Z:\", or "\\?\UNC\server\share\"; the whole path where it has
// no separator after those.
static std::wstring root_of(const std::wstring& path) {
    const std::size_t prefix = path.rfind(L"\\\\?\\", 0) == 0 ? 4 : 0;
    std::size_t at = path.find(L'\\', prefix);
    for (int more = path.compare(prefix, 4, L"UNC\\") == 0 ? 2 : 0;
         more > 0 && at != std::wstring::npos; --more) {
        at = path.find(L'\\', at + 1);
    }
    return at == std::wstring::npos ? path : path.substr(0, at + 1);
}

// A folder inside the output folder may have a final path of another root: a drive letter mapped
// to it, or a volume mounted in it and also given a letter, which the system names it by. Only
// one on the output folder's own root, and not below it, is shown to lie elsewhere.
bool may_lie_in_output(const std::wstring& reached) {
    const std::wstring root = root_of(reached);
    const std::wstring own = root_of(output_final_path);
    return root.size() != own.size() ||
           CompareStringOrdinal(root.c_str(), static_cast<int>(root.size()), own.c_str(),
                                static_cast<int>(own.size()), TRUE) != CSTR_EQUAL;
}

// ---- The folders judged, and the handles held ---------------------------------------------------

// A folder of entries' paths that this run has made or looked at, each shown to lie below the
// output folder, as a tree of tool path components: each is known by the number of its parent
// and its component, and numbered in its turn; number 0 is the output folder itself. So each
// folder is judged once, however the entries alternate between trees, and an entry's known
// folders cost a lookup each, in memory. The tree holds each component once, so it is never
// larger than the table's names.
struct KnownFolder {
    std::size_t parent;
    std::size_t depth;  // how many folders below the output folder
    std::wstring name;  // its component, as Windows reads it
    bool linked;        // reached through a reparse point on the way, its own or above
    HANDLE handle;      // held, or INVALID_HANDLE_VALUE once let go
    std::uint64_t used; // when an entry's file was last made in it; 0 for a folder on the way
    std::wstring final; // its confirmed final path, once asked for while it is held
    bool final_asked;
    std::uint64_t serial = 0; // its volume's serial, once asked for while it is held
    bool serial_asked = false;
};
static std::vector<KnownFolder> folders;
static std::unordered_map<std::string, std::size_t> known_folders;
static std::string known_key; // the key being looked up, kept to spare an allocation each time
static std::uint64_t use_clock = 0;

// At most this many folders below the output folder stay held. Past it one is let go, and judged
// again from its parent when an entry needs it again: first a folder that only leads to others,
// the shallowest first, as the deepest are where the next folders are made; then the folder of
// entries used least recently. So entries that alternate between the folders of a few trees find
// them held, however deep they lie.
static const std::size_t MOST_HELD = 32;
static std::vector<std::size_t> held; // the numbers of the folders held below the output folder

// The folder that make_entry_folders reached last, for create_entry_file.
static std::size_t entry_folder_number = 0;

// The key of `component` in the folder numbered `parent`: the number, a separator, which no
// component holds, and the component.
static const std::string& folder_key(std::size_t parent, const char* component,
                                     std::size_t length) {
    known_key = std::to_string(parent);
    known_key += '\\';
    known_key.append(component, length);
    return known_key;
}

// Whether the held folder `left` is let go before `right`.
static bool goes_before(const KnownFolder& left, const KnownFolder& right) {
    if ((left.used == 0) != (right.used == 0)) {
        return left.used == 0;
    }
    return left.used == 0 ? left.depth < right.depth : left.used < right.used;
}

static void let_go_one() {
    std::size_t victim = 0;
    for (std::size_t i = 1; i < held.size(); ++i) {
        if (goes_before(folders[held[i]], folders[held[victim]])) {
            victim = i;
        }
    }
    KnownFolder& folder = folders[held[victim]];
    CloseHandle(folder.handle);
    folder.handle = INVALID_HANDLE_VALUE;
    folder.final.clear();
    folder.final_asked = false;
    folder.serial_asked = false;
    held.erase(held.begin() + static_cast<std::ptrdiff_t>(victim));
}

// Holds `handle` for the folder numbered `number`, letting one go where too many are held.
static void hold(std::size_t number, HANDLE handle) {
    if (held.size() >= MOST_HELD) {
        let_go_one();
    }
    folders[number].handle = handle;
    held.push_back(number);
}

int set_output_folder() {
    for (KnownFolder& folder : folders) {
        if (folder.handle != INVALID_HANDLE_VALUE) {
            CloseHandle(folder.handle);
        }
    }
    folders.clear();
    known_folders.clear();
    held.clear();
    entry_folder_number = 0;
    const HANDLE output = CreateFileW(base_folder().c_str(),
                                      FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        set_errno_from(GetLastError());
        return -1;
    }
    output_final_path = final_path(output);
    // Where the system cannot tell a final path (Wine, for paths past the old limit), the
    // folder's own full path stands for it; reparse points below it are then refused.
    if (output_final_path.empty()) {
        output_final_path = base_folder();
    }
    folders.push_back({0, 0, std::wstring(), false, output, 0, output_final_path, true});
    output_ambiguous = below_output_is_ambiguous();
    return 0;
}

// ---- Judging one folder in its parent -----------------------------------------------------------

// Whether a folder reached through a reparse point, open as `handle`, is the output folder or a
// folder below it, by its confirmed final path, which goes to *reached. One that leads nowhere,
// or to a file, cannot be shown to, and is refused.
static EntryStatus judge_reparse_folder(HANDLE handle, std::wstring* reached) {
    BY_HANDLE_FILE_INFORMATION facts{};
    const bool is_folder = GetFileInformationByHandle(handle, &facts) != 0 &&
                           (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The final path is asked for once: whether the system tells one at all decides the reason
    // of a refusal, and whether it names this folder again decides the rest.
    *reached = final_path(handle);
    const bool told = !reached->empty();
    if (!names_same_file(handle, *reached)) {
        reached->clear();
    }
    if (is_folder && !reached->empty() && lies_in_output(*reached)) {
        return EntryStatus::ready;
    }
    // A folder that the system shows no final path of, or none that can be read one way, or one
    // of another root, cannot be shown to lie anywhere.
    const bool unshown =
        output_ambiguous || !told || (!reached->empty() && may_lie_in_output(*reached));
    return is_folder && unshown ? EntryStatus::unconfirmed : EntryStatus::leaves_folder;
}

// Whether the folder `opened` is the plain folder that its parent lists as `listed`: a folder,
// no reparse point, with the index of the one opened. A link to a folder lists as a reparse
// point; one put in the folder's place while it was opened lists with another index, or as a
// reparse point.
static bool is_plain_folder(const ListedName& listed, HANDLE opened) {
    std::uint64_t index = 0;
    return (listed.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (listed.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && index_of(opened, &index) &&
           index == listed.index;
}

// The confirmed final path of a held folder, asked for once while it is held.
static const std::wstring& final_path_of(std::size_t number) {
    KnownFolder& folder = folders[number];
    if (!folder.final_asked) {
        folder.final = confirmed_final_path(folder.handle);
        folder.final_asked = true;
    }
    return folder.final;
}

// A file where a folder of an entry's path belongs: when it is the file that the parent holds at
// that name, the path is no folder's; otherwise it is a link where a folder belongs, which leads
// out of every folder (Wine shows a link to a file as the file), or what the system cannot show
// to be either.
static EntryStatus judge_file_in_the_way(std::size_t parent, const std::wstring& name) {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::wstring reached;
    bool told = false;
    if (open_facts_in(folders[parent].handle, name, &file) == Opened::ready) {
        // A pipe or a device, which Wine shows where a Unix one stands, is no folder either.
        if (GetFileType(file) != FILE_TYPE_DISK) {
            CloseHandle(file);
            errno = ENOTDIR;
            return EntryStatus::failed;
        }
        told = !final_path(file).empty();
        reached = confirmed_final_path(file);
        CloseHandle(file);
    }
    ListedName listed;
    const std::wstring& folder = final_path_of(parent);
    if (!reached.empty() && !folder.empty() && list_in(folders[parent].handle, name, &listed) &&
        reached == joined(folder, listed.name)) {
        errno = ENOTDIR;
        return EntryStatus::failed;
    }
    return told && !output_ambiguous ? EntryStatus::leaves_folder : EntryStatus::unconfirmed;
}

// Makes the folder `name` in the held folder `parent`, or judges what stands there already: a
// plain folder is taken as it is, a reparse point only where the folder it reaches lies inside.
// Into *handle, held by nobody yet, and *through_link: whether it was reached through a reparse
// point.
static EntryStatus judge_folder(std::size_t parent, const std::wstring& name, HANDLE* handle,
                                bool* through_link) {
    const HANDLE in = folders[parent].handle;
    *through_link = false;
    const Opened made = make_folder_in(in, name, handle);
    if (made == Opened::ready) {
        return EntryStatus::ready;
    }
    // What stands there is opened, whatever kept the folder from being made: a folder that is
    // there already on a volume that may not be written is reached all the same.
    const int made_error = errno;
    const Opened opened = open_folder_in(in, name, handle);
    if (opened == Opened::not_folder) {
        return judge_file_in_the_way(parent, name);
    }
    if (opened != Opened::ready) {
        if (made != Opened::exists) {
            errno = made_error; // nothing there: why it could not be made is the one to tell
            return EntryStatus::failed;
        }
        // A loop of links, or a folder that may not be opened, says so; what opens, but not as
        // a folder, is looked at as a file in the way (a pipe, say); anything else there is a
        // link that leads nowhere.
        if (errno == ELOOP || errno == EACCES) {
            return EntryStatus::failed;
        }
        HANDLE probe = INVALID_HANDLE_VALUE;
        if (open_facts_in(in, name, &probe) != Opened::ready) {
            return EntryStatus::leaves_folder;
        }
        CloseHandle(probe);
        return judge_file_in_the_way(parent, name);
    }
    ListedName listed;
    const bool listed_here = list_in(in, name, &listed);
    if (listed_here && is_plain_folder(listed, *handle)) {
        return EntryStatus::ready;
    }
    // Wine opens a Unix pipe as a folder, and lists it as a file.
    if (GetFileType(*handle) != FILE_TYPE_DISK ||
        (listed_here && (listed.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)) {
        CloseHandle(*handle);
        *handle = INVALID_HANDLE_VALUE;
        return judge_file_in_the_way(parent, name);
    }
    std::wstring reached;
    const EntryStatus status = judge_reparse_folder(*handle, &reached);
    if (status != EntryStatus::ready) {
        CloseHandle(*handle);
        *handle = INVALID_HANDLE_VALUE;
        return status;
    }
    // A reparse point whose folder has the final path of its own name is that folder itself, as
    // a mount point is; any other leads to a folder by another way.
    const std::wstring& parent_path = final_path_of(parent);
    *through_link =
        !listed_here || parent_path.empty() || reached != joined(parent_path, listed.name);
    return status;
}

// The handle of the known folder `number`, judging it again from its parent, itself held again
// first, where it was let go. INVALID_HANDLE_VALUE, with *status set, when that fails.
static HANDLE held_folder(std::size_t number, EntryStatus* status) {
    const KnownFolder& folder = folders[number];
    if (folder.handle != INVALID_HANDLE_VALUE) {
        return folder.handle;
    }
    const std::size_t parent = folder.parent;
    if (held_folder(parent, status) == INVALID_HANDLE_VALUE) {
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool through_link = false;
    *status = judge_folder(parent, folders[number].name, &handle, &through_link);
    if (*status != EntryStatus::ready) {
        return INVALID_HANDLE_VALUE;
    }
    folders[number].linked = folders[parent].linked || through_link;
    hold(number, handle);
    return handle;
}

// ---- An entry's folders -------------------------------------------------------------------------

// What an entry's components hold, judged before any call sees them: a colon would open a hidden
// stream of another file, a device name the device; and bytes that are no characters of the code
// page, or characters that it writes with other bytes, would be other names when built again.
static EntryStatus check_components(const char* tool_path) {
    for (const char* start = tool_path;;) {
        const char* end = find_separator(start);
        const std::size_t length =
            end == nullptr ? std::strlen(start) : static_cast<std::size_t>(end - start);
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
    const std::size_t length = std::strlen(tool_path);
    if (!valid_in_code_page(tool_path, length, 0)) {
        return EntryStatus::unreadable_name;
    }
    return round_trips_in_code_page(tool_path, length) ? EntryStatus::ready
                                                       : EntryStatus::unstable_name;
}

// The known folder `name` in the folder numbered `parent`, judged and held now where it is new.
// A component that Windows reads as nothing names `parent` itself.
static EntryStatus reach_folder(std::size_t parent, const char* component, std::size_t length,
                                std::size_t* number) {
    const std::wstring name = entry_component(component, length);
    if (name.empty()) {
        *number = parent;
        return EntryStatus::ready;
    }
    const auto known = known_folders.find(folder_key(parent, component, length));
    if (known != known_folders.end()) {
        *number = known->second;
        return EntryStatus::ready;
    }
    EntryStatus status = EntryStatus::ready;
    if (held_folder(parent, &status) == INVALID_HANDLE_VALUE) {
        return status;
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool through_link = false;
    status = judge_folder(parent, name, &handle, &through_link);
    if (status != EntryStatus::ready) {
        return status; // the folders judged before stay what they were
    }
    *number = folders.size();
    folders.push_back({parent, folders[parent].depth + 1, name,
                       folders[parent].linked || through_link, INVALID_HANDLE_VALUE, 0,
                       std::wstring(), false});
    hold(*number, handle);
    known_folders.emplace(folder_key(parent, component, length), *number);
    return EntryStatus::ready;
}

EntryStatus make_entry_folders(const char* tool_path) {
    EntryStatus status = check_components(tool_path);
    if (status != EntryStatus::ready) {
        return status;
    }
    std::size_t number = 0;
    const char* component = tool_path;
    for (const char* separator = find_separator(tool_path); separator != nullptr;
         separator = find_separator(separator + 1)) {
        status = reach_folder(number, component, static_cast<std::size_t>(separator - component),
                              &number);
        if (status != EntryStatus::ready) {
            return status;
        }
        component = separator + 1;
    }
    entry_folder_number = number;
    return EntryStatus::ready;
}

HANDLE entry_folder(EntryStatus* status) {
    const HANDLE handle = held_folder(entry_folder_number, status);
    folders[entry_folder_number].used = ++use_clock;
    return handle;
}

const std::wstring& entry_folder_final_path() {
    return final_path_of(entry_folder_number);
}

std::uint64_t entry_folder_serial() {
    KnownFolder& folder = folders[entry_folder_number];
    if (!folder.serial_asked && folder.handle != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION facts{};
        folder.serial =
            GetFileInformationByHandle(folder.handle, &facts) != 0 ? facts.dwVolumeSerialNumber : 0;
        folder.serial_asked = true;
    }
    return folder.serial;
}

bool entry_reached_through_link() {
    return folders[entry_folder_number].linked;
}
