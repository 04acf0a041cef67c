// Folder enumeration on Windows.
//
// Each folder is listed through a handle of its own, and each folder met in a listing is opened
// by its one name in the handle of the folder that lists it: no path is resolved again, so the
// walk reaches folders however deep they lie, past the longest path the system takes. The folders
// on the way stay open while their items are handled, at most MOST_OPEN of them; one let go is
// opened again from the one above, by its name, and must be the folder it was.
#include "internal.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A folder on the way down to the one listed last.
struct Level {
    std::wstring name; // its name in the folder above; empty for the input folder
    HANDLE handle;     // open, or INVALID_HANDLE_VALUE once let go
    FileIdentity identity;
};
std::vector<Level> way;

// At most this many folders of the way stay open; past it the shallowest below the input folder
// is let go.
constexpr std::size_t MOST_OPEN = 32;
std::size_t open_count = 0;

// Whether the last folder that had to be opened again was another by now.
bool stale = false;

// Looks at a file that the enumeration found in `folder`: its identity, or {0, 0} when it cannot
// be opened, which no file open for writing has; and whether it is a pipe or a device, which Wine
// lists where a Unix one stands, as a file.
void examine(HANDLE folder, const std::wstring& name, FolderItem* item) {
    HANDLE file = INVALID_HANDLE_VALUE;
    if (open_facts_in(folder, name, &file) == Opened::ready) {
        if (GetFileType(file) != FILE_TYPE_DISK) {
            item->kind = ItemKind::other;
        } else {
            (void)identity_of_handle(file, &item->identity);
        }
        CloseHandle(file);
    }
}

void let_go_shallowest() {
    for (std::size_t depth = 1; depth < way.size(); ++depth) {
        if (way[depth].handle != INVALID_HANDLE_VALUE) {
            CloseHandle(way[depth].handle);
            way[depth].handle = INVALID_HANDLE_VALUE;
            --open_count;
            return;
        }
    }
}

// Opens the folder `name` in `above` for its listing, with its identity.
HANDLE open_level(HANDLE above, const std::wstring& name, FileIdentity* identity) {
    HANDLE opened = INVALID_HANDLE_VALUE;
    if (open_listing_in(above, name, &opened) != Opened::ready) {
        return INVALID_HANDLE_VALUE;
    }
    if (identity_of_handle(opened, identity) != 0) {
        const int saved = errno;
        CloseHandle(opened);
        errno = saved;
        return INVALID_HANDLE_VALUE;
    }
    if (open_count >= MOST_OPEN) {
        let_go_shallowest();
    }
    ++open_count;
    return opened;
}

// The handle of the folder at `depth` on the way, opened again from the one above where it was
// let go; INVALID_HANDLE_VALUE with errno set where that fails, or with `stale` set where its
// name leads to another folder by now.
HANDLE level_handle(std::size_t depth) {
    if (way[depth].handle != INVALID_HANDLE_VALUE) {
        return way[depth].handle;
    }
    const HANDLE above = level_handle(depth - 1);
    if (above == INVALID_HANDLE_VALUE) {
        return INVALID_HANDLE_VALUE;
    }
    FileIdentity identity{};
    const HANDLE opened = open_level(above, way[depth].name, &identity);
    if (opened != INVALID_HANDLE_VALUE && !same_file(identity, way[depth].identity)) {
        CloseHandle(opened);
        --open_count;
        stale = true;
        return INVALID_HANDLE_VALUE;
    }
    way[depth].handle = opened;
    return opened;
}

// The listing that the system's version calls for, chosen once per run: the basic one, which
// FindFirstFileW reads, on the old Win32s and Windows 9x platforms; the extended one, with each
// item's file ID as FindFirstFileExW reads it, on NT. Both give the same items in the same order.
bool lists_with_ids(int* find_mode) {
    if (*find_mode < 0) {
        OSVERSIONINFOA version;
        std::memset(&version, 0, sizeof version);
        version.dwOSVersionInfoSize = 148;
        (void)GetVersionExA(&version);
        *find_mode = version.dwPlatformId <= 1 ? 0 : 1;
    }
    return *find_mode == 1;
}

} // namespace

int enter_listing(const std::string& path, int* find_mode, std::vector<FolderItem>* items) {
    items->clear();
    const bool with_ids = lists_with_ids(find_mode);
    Level level{std::wstring(), INVALID_HANDLE_VALUE, {0, 0}};
    if (way.empty()) {
        // The input folder, by its path.
        level.handle = CreateFileW(scanned_path(path).c_str(),
                                   FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (level.handle == INVALID_HANDLE_VALUE) {
            set_errno_from(GetLastError());
            return -1;
        }
        (void)identity_of_handle(level.handle, &level.identity);
    } else {
        // Any other folder, by its name in the folder listed last.
        level.name = wide_from_utf8(path.substr(path.find_last_of(PATH_SEPARATOR) + 1));
        stale = false;
        const HANDLE above = level_handle(way.size() - 1);
        if (above == INVALID_HANDLE_VALUE) {
            return stale ? -2 : -1;
        }
        level.handle = open_level(above, level.name, &level.identity);
        if (level.handle == INVALID_HANDLE_VALUE) {
            return -1;
        }
        --open_count; // counted again below, with the input folder's
        // A folder that is, through a link, one on the way would be walked for ever.
        if (std::any_of(way.begin(), way.end(), [&](const Level& on_the_way) {
                return same_file(on_the_way.identity, level.identity);
            })) {
            CloseHandle(level.handle);
            errno = ELOOP;
            return -1;
        }
    }
    ++open_count;
    way.push_back(level);
    const HANDLE folder = level.handle;
    const int status = list_all_in(folder, with_ids, [&](const ListedName& found) {
        if (found.name == L"." || found.name == L"..") {
            return;
        }
        const bool is_folder = (found.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        FolderItem item{utf8_from_wide(found.name.data(), found.name.size()),
                        is_folder ? ItemKind::folder : ItemKind::file,
                        found.size,
                        {0, 0}};
        if (!is_folder) {
            examine(folder, found.name, &item);
        }
        items->push_back(std::move(item));
    });
    if (status != 0) {
        const int saved = errno;
        leave_listing();
        errno = saved;
    }
    return status;
}

void leave_listing() {
    const Level& level = way.back();
    if (level.handle != INVALID_HANDLE_VALUE) {
        CloseHandle(level.handle);
        --open_count;
    }
    way.pop_back();
}
