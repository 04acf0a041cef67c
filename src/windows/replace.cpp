// Replacing what stands at an entry's name, on Windows: the entry's bytes go to a new file beside
// it, made by its name in the entry's held folder, which takes the entry's name in one rename with
// replace once it is whole and closed. A copy that fails, and a run ended by Ctrl-C or by the
// console's closing meanwhile, remove the new file and leave the old one as it was.
#include "internal.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <string>

namespace {

// The replacement being written: the entry's folder (held until the next entry's folders are
// made) and name, the attributes the new file takes, and a handle of the tool's own on the new
// file, through which it is renamed, or removed.
struct Replacement {
    HANDLE folder = INVALID_HANDLE_VALUE;
    std::wstring leaf;
    DWORD attributes = 0;
    HANDLE made = INVALID_HANDLE_VALUE;
};
Replacement replacement;

// The attributes a new file may take from the one it replaces; read-only never, as the file
// replaced could be written.
constexpr DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Removes the new file of a replacement that will not be committed: it goes when its last
// handle closes, the runtime's own among them at the process's end.
void remove_pending() {
    const HANDLE made = InterlockedExchangePointer(&replacement.made, INVALID_HANDLE_VALUE);
    if (made != INVALID_HANDLE_VALUE) {
        (void)remove_opened(made);
        CloseHandle(made);
    }
}

// A console event that ends the run removes the new file first; the system's own handler then
// ends the process.
BOOL WINAPI end_by_event(DWORD) {
    remove_pending();
    return FALSE;
}

// Installs the removal for the ends of the run, once: at exit (a failure ends the run through
// exit) and at the console's events that end it.
void guard_pending() {
    static bool guarded = false;
    if (guarded) {
        return;
    }
    guarded = true;
    (void)std::atexit(remove_pending);
    (void)SetConsoleCtrlHandler(end_by_event, TRUE);
}

void close_current(EntryFile* file) {
    if (file->current >= 0) {
        _close(file->current);
        file->current = -1;
    }
}

} // namespace

void note_replacement(HANDLE folder, const std::wstring& leaf, DWORD attributes) {
    replacement.folder = folder;
    replacement.leaf = leaf;
    replacement.attributes = attributes & KEPT_ATTRIBUTES;
}

int make_replacement(EntryFile* file) {
    guard_pending();
    close_current(file);
    // A name of the tool's own that nothing else holds: one taken already is passed by.
    static unsigned counter = 0;
    HANDLE made = INVALID_HANDLE_VALUE;
    for (int attempt = 0; made == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
        const std::wstring name = L".wadpair-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(counter++);
        if (create_replacement_in(replacement.folder, name, &made) != Opened::ready &&
            errno != EEXIST) {
            return -1;
        }
    }
    if (made == INVALID_HANDLE_VALUE) {
        return -1;
    }
    HANDLE own = INVALID_HANDLE_VALUE;
    if (DuplicateHandle(GetCurrentProcess(), made, GetCurrentProcess(), &own, 0, FALSE,
                        DUPLICATE_SAME_ACCESS) == 0) {
        set_errno_from(GetLastError());
        (void)remove_opened(made);
        CloseHandle(made);
        return -1;
    }
    replacement.made = own;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes =
        replacement.attributes == 0 ? FILE_ATTRIBUTE_NORMAL : replacement.attributes;
    if ((replacement.attributes != 0 &&
         SetFileInformationByHandle(made, FileBasicInfo, &basic, sizeof basic) == 0) ||
        identity_of_made_file(made, &file->identity) != 0) {
        CloseHandle(made);
        remove_pending();
        return -1;
    }
    const int fd = descriptor_for(made, _O_WRONLY | _O_BINARY);
    file->stream = fd < 0 ? nullptr : write_stream(fd);
    if (file->stream == nullptr) {
        const int saved = errno;
        remove_pending();
        errno = saved;
        return -1;
    }
    return 0;
}

int commit_entry_file(EntryFile* file) {
    close_current(file);
    const bool closed = std::fclose(file->stream) == 0;
    file->stream = nullptr;
    const HANDLE made = InterlockedExchangePointer(&replacement.made, INVALID_HANDLE_VALUE);
    if (made == INVALID_HANDLE_VALUE) {
        return closed ? 0 : -1;
    }
    if (!closed || rename_opened(made, replacement.folder, replacement.leaf) != 0) {
        const int saved = errno;
        (void)remove_opened(made);
        CloseHandle(made);
        errno = saved;
        return -1;
    }
    CloseHandle(made);
    return 0;
}

void keep_current_file(EntryFile* file) {
    close_current(file);
    remove_pending();
}
