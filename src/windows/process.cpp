// The process on Windows: its standard streams, its errors, and comparisons of names.
#include "internal.hpp"

#include <cerrno>
#include <cstring>
#include <string.h>

const char PATH_SEPARATOR = '\\';
const bool NAMES_LOSE_TRAILING_DOTS = true;
const bool NAMES_FOLLOW_WINDOWS_RULES = true;

// Windows reports failures through GetLastError; the tool's reports read errno.
void set_errno_from(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        errno = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        errno = EACCES;
        break;
    case ERROR_DIRECTORY:
        errno = ENOTDIR;
        break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        errno = ENOMEM;
        break;
    case ERROR_CANT_RESOLVE_FILENAME: // a loop of symbolic links
        errno = ELOOP;
        break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        errno = EEXIST;
        break;
    case ERROR_FILENAME_EXCED_RANGE:
        errno = ENAMETOOLONG;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    default:
        errno = EIO;
        break;
    }
}

// The runtime describes the errors of the C standard and of Windows' own runtime alone, and calls
// the rest "Unknown error".
const char* error_text(int error) {
    if (error == ELOOP) {
        return "Too many levels of symbolic links";
    }
    return std::strerror(error);
}

// A Windows program's standard handles are the console's, or none; the runtime gives the
// descriptors 0 to 2 to them alone, so no file can take their place.
int guard_standard_streams() {
    return 0;
}

void report_file_size_limit() {}

int compare_nocase(const char* left, const char* right) {
    return _stricmp(left, right);
}
