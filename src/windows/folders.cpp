// Folder enumeration on Windows.
#include "internal.hpp"

#include <cstring>
#include <cwchar>
#include <string>

// Looks at a file that the enumeration found: its identity, or {0, 0} when it cannot be opened,
// which no file open for writing has; and whether it is a pipe or a device, which Wine lists
// where a Unix one stands, as a file.
static void examine(const std::wstring& path, FolderItem* item) {
    const HANDLE file = open_for_facts(path);
    if (file != INVALID_HANDLE_VALUE) {
        if (GetFileType(file) != FILE_TYPE_DISK) {
            item->kind = ItemKind::other;
        } else {
            (void)identity_of_handle(file, &item->identity);
        }
        CloseHandle(file);
    }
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
    const HANDLE search = find_first(joined(path, L"*.*"), find_mode, &found);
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
                examine(joined(path, name), &item);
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
