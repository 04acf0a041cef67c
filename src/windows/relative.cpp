// Names opened in a folder that the tool holds open, on Windows: the system looks the one name up
// in that very folder, whatever its path names by now, so that a folder judged once is the folder
// written in, however its path changes after.
#include "internal.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <vector>
#include <winternl.h>

extern "C" {
NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                    FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING, BOOLEAN);
NTSTATUS NTAPI NtSetInformationFile(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
ULONG NTAPI RtlNtStatusToDosError(NTSTATUS);
}

namespace {

constexpr NTSTATUS STATUS_OK = 0;
constexpr NTSTATUS STATUS_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS STATUS_IS_A_DIRECTORY = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS STATUS_NOT_DIRECTORY = static_cast<NTSTATUS>(0xC0000103);
constexpr NTSTATUS STATUS_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);
constexpr ULONG DISPOSITION_INFORMATION = 13;   // FileDispositionInformation
constexpr ULONG RENAME_INFORMATION = 10;        // FileRenameInformation
constexpr ULONG ID_BOTH_DIRECTORY_LISTING = 37; // FileIdBothDirectoryInformation
constexpr ULONG BOTH_DIRECTORY_LISTING = 3;     // FileBothDirectoryInformation
constexpr NTSTATUS STATUS_NO_MORE = static_cast<NTSTATUS>(0x80000006);
constexpr NTSTATUS STATUS_NO_FILE = static_cast<NTSTATUS>(0xC000000F);

// One item of a listing, as FileIdBothDirectoryInformation gives it.
struct ListingEntry {
    ULONG next;
    ULONG index;
    LARGE_INTEGER creation, access, write, change, end_of_file, allocation;
    ULONG attributes;
    ULONG name_length;
    ULONG extended_attributes;
    CCHAR short_name_length;
    WCHAR short_name[12];
    LARGE_INTEGER file_id;
    WCHAR name[1];
};

// FileBothDirectoryInformation gives the same up to the short name, and the name right after it.
constexpr std::size_t BASIC_NAME_OFFSET =
    offsetof(ListingEntry, short_name) + sizeof(ListingEntry::short_name);

// The longest name a component may have on the volumes the tool writes to, in UTF-16 units: the
// system answers a longer one as a name that is not there.
constexpr std::size_t LONGEST_COMPONENT = 255;

} // namespace

void set_errno_from_status(NTSTATUS status) {
    set_errno_from(RtlNtStatusToDosError(status));
}

// Opens `name` in `folder`, following a link there as every open does; into *handle. Returns the
// system's status.
static NTSTATUS open_relative(HANDLE folder, const std::wstring& name, ACCESS_MASK access,
                              ULONG share, ULONG disposition, ULONG options, HANDLE* handle) {
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(name.c_str());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io{};
    *handle = INVALID_HANDLE_VALUE;
    const NTSTATUS status =
        NtCreateFile(handle, access | SYNCHRONIZE, &object, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                     share, disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status != STATUS_OK) {
        *handle = INVALID_HANDLE_VALUE;
    }
    return status;
}

// A name longer than any component can be never names anything: it is too long, not missing.
static Opened failed(NTSTATUS status, const std::wstring& name) {
    if (status == STATUS_NAME_NOT_FOUND && name.size() > LONGEST_COMPONENT) {
        errno = ENAMETOOLONG;
    } else {
        set_errno_from_status(status);
    }
    if (status == STATUS_NAME_COLLISION) {
        return Opened::exists;
    }
    if (status == STATUS_IS_A_DIRECTORY) {
        return Opened::folder;
    }
    return status == STATUS_NOT_DIRECTORY ? Opened::not_folder : Opened::failed;
}

// A held folder is never shared for deletion: no Windows program can rename it or remove it
// while the tool holds it.
static const ULONG FOLDER_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE;
static const ACCESS_MASK FOLDER_ACCESS = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

Opened make_folder_in(HANDLE folder, const std::wstring& name, HANDLE* made) {
    const NTSTATUS status = open_relative(folder, name, FOLDER_ACCESS, FOLDER_SHARING, FILE_CREATE,
                                          FILE_DIRECTORY_FILE, made);
    return status == STATUS_OK ? Opened::ready : failed(status, name);
}

Opened open_folder_in(HANDLE folder, const std::wstring& name, HANDLE* opened) {
    const NTSTATUS status = open_relative(folder, name, FOLDER_ACCESS, FOLDER_SHARING, FILE_OPEN,
                                          FILE_DIRECTORY_FILE, opened);
    return status == STATUS_OK ? Opened::ready : failed(status, name);
}

Opened create_file_in(HANDLE folder, const std::wstring& name, HANDLE* made) {
    const NTSTATUS status =
        open_relative(folder, name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE,
                      FILE_NON_DIRECTORY_FILE, made);
    return status == STATUS_OK ? Opened::ready : failed(status, name);
}

Opened open_file_in(HANDLE folder, const std::wstring& name, ACCESS_MASK access, HANDLE* opened) {
    const NTSTATUS status = open_relative(folder, name, access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          FILE_OPEN, 0, opened);
    return status == STATUS_OK ? Opened::ready : failed(status, name);
}

Opened create_replacement_in(HANDLE folder, const std::wstring& name, HANDLE* made) {
    const NTSTATUS status =
        open_relative(folder, name, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      FILE_CREATE, FILE_NON_DIRECTORY_FILE, made);
    return status == STATUS_OK ? Opened::ready : failed(status, name);
}

int rename_opened(HANDLE file, HANDLE folder, const std::wstring& name) {
    // The structure ends in the name, which runs past its declared end.
    std::vector<LARGE_INTEGER> buffer(
        (sizeof(FILE_RENAME_INFORMATION) + name.size() * sizeof(wchar_t)) / sizeof(LARGE_INTEGER) +
        1);
    auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = folder;
    rename->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, name.data(), rename->FileNameLength);
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = NtSetInformationFile(
        file, &io, rename, static_cast<ULONG>(buffer.size() * sizeof(LARGE_INTEGER)),
        static_cast<FILE_INFORMATION_CLASS>(RENAME_INFORMATION));
    if (status != STATUS_OK) {
        set_errno_from_status(status);
        return -1;
    }
    return 0;
}

Opened open_facts_in(HANDLE folder, const std::wstring& name, HANDLE* opened) {
    const NTSTATUS status =
        open_relative(folder, name, FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0, opened);
    return status == STATUS_OK ? Opened::ready : failed(status, name);
}

int remove_opened(HANDLE file) {
    FILE_DISPOSITION_INFORMATION disposition{TRUE};
    IO_STATUS_BLOCK io{};
    const NTSTATUS status =
        NtSetInformationFile(file, &io, &disposition, sizeof disposition,
                             static_cast<FILE_INFORMATION_CLASS>(DISPOSITION_INFORMATION));
    if (status != STATUS_OK) {
        set_errno_from_status(status);
        return -1;
    }
    return 0;
}

bool list_in(HANDLE folder, const std::wstring& name, ListedName* item) {
    // A folder handle takes the name to look for at its first listing alone, so each listing
    // has a handle of its own, opened on the same folder.
    HANDLE listing = INVALID_HANDLE_VALUE;
    if (open_relative(folder, std::wstring(), FILE_LIST_DIRECTORY,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                      FILE_DIRECTORY_FILE, &listing) != STATUS_OK) {
        return false;
    }
    alignas(LARGE_INTEGER) char buffer[sizeof(ListingEntry) + 2 * MAX_PATH + 64];
    UNICODE_STRING pattern;
    pattern.Buffer = const_cast<PWSTR>(name.c_str());
    pattern.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    pattern.MaximumLength = pattern.Length;
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = NtQueryDirectoryFile(
        listing, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
        static_cast<FILE_INFORMATION_CLASS>(ID_BOTH_DIRECTORY_LISTING), TRUE, &pattern, TRUE);
    CloseHandle(listing);
    if (status != STATUS_OK) {
        return false;
    }
    const auto* entry = reinterpret_cast<const ListingEntry*>(buffer);
    item->name.assign(entry->name, entry->name_length / sizeof(wchar_t));
    item->attributes = entry->attributes;
    item->index = static_cast<std::uint64_t>(entry->file_id.QuadPart);
    item->size = static_cast<std::uint64_t>(entry->end_of_file.QuadPart);
    return true;
}

Opened open_listing_in(HANDLE folder, const std::wstring& name, HANDLE* opened) {
    const NTSTATUS status =
        open_relative(folder, name, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                      FILE_DIRECTORY_FILE, opened);
    return status == STATUS_OK ? Opened::ready : failed(status, name);
}

int list_all_in(HANDLE folder, bool with_ids, const std::function<void(const ListedName&)>& take) {
    // Read a batch at a time; `take` may list other folders meanwhile, each with its own buffer.
    std::vector<LARGE_INTEGER> buffer(64 * 1024 / sizeof(LARGE_INTEGER));
    const auto size = static_cast<ULONG>(buffer.size() * sizeof(LARGE_INTEGER));
    const auto type = static_cast<FILE_INFORMATION_CLASS>(with_ids ? ID_BOTH_DIRECTORY_LISTING
                                                                   : BOTH_DIRECTORY_LISTING);
    ListedName item;
    for (BOOLEAN restart = TRUE;; restart = FALSE) {
        IO_STATUS_BLOCK io{};
        const NTSTATUS status =
            NtQueryDirectoryFile(folder, nullptr, nullptr, nullptr, &io, buffer.data(), size, type,
                                 FALSE, nullptr, restart);
        if (status == STATUS_NO_MORE || (restart != FALSE && status == STATUS_NO_FILE)) {
            return 0;
        }
        if (status != STATUS_OK) {
            set_errno_from_status(status);
            return -1;
        }
        const auto* at = reinterpret_cast<const char*>(buffer.data());
        for (;;) {
            const auto* entry = reinterpret_cast<const ListingEntry*>(at);
            const auto* name =
                with_ids ? entry->name : reinterpret_cast<const WCHAR*>(at + BASIC_NAME_OFFSET);
            item.name.assign(name, entry->name_length / sizeof(wchar_t));
            item.attributes = entry->attributes;
            item.index = with_ids ? static_cast<std::uint64_t>(entry->file_id.QuadPart) : 0;
            item.size = static_cast<std::uint64_t>(entry->end_of_file.QuadPart);
            take(item);
            const ULONG next = *reinterpret_cast<const ULONG*>(at);
            if (next == 0) {
                break;
            }
            at += next;
        }
    }
}

bool index_of(HANDLE file, std::uint64_t* index) {
    FILE_INTERNAL_INFORMATION internal{};
    IO_STATUS_BLOCK io{};
    if (NtQueryInformationFile(file, &io, &internal, sizeof internal, FileInternalInformation) !=
        STATUS_OK) {
        return false;
    }
    *index = static_cast<std::uint64_t>(internal.IndexNumber.QuadPart);
    return true;
}

int descriptor_for(HANDLE file, int flags) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags);
    if (fd < 0) {
        const int saved = errno;
        CloseHandle(file);
        errno = saved;
    }
    return fd;
}
