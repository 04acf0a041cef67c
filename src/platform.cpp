// System services for Windows and for POSIX systems, each wrapper's two bodies side by side.
#include "platform.hpp"

#include <string>

#ifdef _WIN32
#include <direct.h>
#include <string.h>
#else
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// A tool path in the system's own form. Windows reads backslashes itself; elsewhere every
// backslash of a tool path stands for a folder boundary.
static std::string native_path(const char* tool_path) {
    std::string path(tool_path);
#ifndef _WIN32
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
#endif
    return path;
}

int make_folder(const char* tool_path) {
#ifdef _WIN32
    return _mkdir(tool_path);
#else
    return mkdir(native_path(tool_path).c_str(), 0777);
#endif
}

int change_folder(const char* path) {
#ifdef _WIN32
    return _chdir(path);
#else
    return chdir(path);
#endif
}

int compare_nocase(const char* left, const char* right) {
#ifdef _WIN32
    return _stricmp(left, right);
#else
    return strcasecmp(left, right);
#endif
}

std::FILE* open_for_writing(const char* tool_path) {
    return std::fopen(native_path(tool_path).c_str(), "wb");
}

int seek_to(std::FILE* stream, std::uint64_t position) {
#ifdef _WIN32
    return _fseeki64(stream, static_cast<__int64>(position), SEEK_SET);
#else
    return fseeko(stream, static_cast<off_t>(position), SEEK_SET);
#endif
}
