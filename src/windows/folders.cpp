// Folder enumeration on Windows.
//
// Each folder is listed through a handle of its own, and each folder met in a listing is opened
// by its one name in the handle of the folder that lists it: no path is resolved again, so the
// walk reaches folders however deep they lie, past the longest path the system takes.
#include "internal.hpp"

#include <cstring>
#include <string>
#include <vector>

// The folders being listed, outermost first, each with the scan path that the walk knows it by.
struct Listed {
    std::string path; // cppcheck-suppress unusedStructMember
    HANDLE handle;
};
static std::vector<Listed> listing;

// Looks at a file that the enumeration found in `folder`: its identity, or {0, 0} when it cannot
// be opened, which no file open for writing has; and whether it is a pipe or a device, which Wine
// lists where a Unix one stands, as a file.
static void examine(HANDLE folder, const std::wstring& name, FolderItem* item) {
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

// Opens the folder `folder_path` for its listing: by its name in the folder being listed that
// holds it, where it is one of its items, else by its path (the input folder itself). Returns
// INVALID_HANDLE_VALUE with errno set when it cannot be opened.
static HANDLE open_for_listing(const std::string& folder_path) {
    if (!listing.empty()) {
        const std::string& parent = listing.back().path;
        if (folder_path.size() > parent.size() + 1 &&
            folder_path.compare(0, parent.size(), parent) == 0 &&
            folder_path[parent.size()] == PATH_SEPARATOR) {
            HANDLE opened = INVALID_HANDLE_VALUE;
            (void)open_listing_in(listing.back().handle,
                                  wide_from_utf8(folder_path.substr(parent.size() + 1)), &opened);
            return opened;
        }
    }
    const HANDLE opened = CreateFileW(scanned_path(folder_path).c_str(),
                                      FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        set_errno_from(GetLastError());
    }
    return opened;
}

// The listing that the system's version calls for, chosen once per run: the basic one, which
// FindFirstFileW reads, on the old Win32s and Windows 9x platforms; the extended one, with each
// item's file ID as FindFirstFileExW reads it, on NT. Both give the same items in the same order.
static bool lists_with_ids(int* find_mode) {
    if (*find_mode < 0) {
        OSVERSIONINFOA version;
        std::memset(&version, 0, sizeof version);
        version.dwOSVersionInfoSize = 148;
        (void)GetVersionExA(&version);
        *find_mode = version.dwPlatformId <= 1 ? 0 : 1;
    }
    return *find_mode == 1;
}

int for_each_item(const std::string& folder_path, int* find_mode,
                  const std::function<void(const FolderItem&)>& handle) {
    const bool with_ids = lists_with_ids(find_mode);
    const HANDLE folder = open_for_listing(folder_path);
    if (folder == INVALID_HANDLE_VALUE) {
        return -1;
    }
    // The listing stays open while items are handled, and the caller's path changes then.
    listing.push_back({folder_path, folder});
    const int status = list_all_in(folder, with_ids, [&](const ListedName& found) {
        if (found.name == L"." || found.name == L"..") {
            return;
        }
        const bool is_folder = (found.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const std::string utf8 = utf8_from_wide(found.name.data(), found.name.size());
        FolderItem item{
            utf8.c_str(), is_folder ? ItemKind::folder : ItemKind::file, found.size, {0, 0}};
        if (!is_folder) {
            examine(folder, found.name, &item);
        }
        handle(item);
    });
    listing.pop_back();
    CloseHandle(folder);
    return status;
}
