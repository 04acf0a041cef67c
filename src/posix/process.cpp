// The process, its arguments and names, on Linux and other POSIX systems.
#include "internal.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

const char PATH_SEPARATOR = '/';
const bool NAMES_LOSE_TRAILING_DOTS = false;
const bool NAMES_FOLLOW_WINDOWS_RULES = false;

// ---- The process ------------------------------------------------------------------------------

const char* error_text(int error) {
    return std::strerror(error);
}

// Fills whichever of descriptors 0, 1 and 2 is closed, since a file opened later would take the
// lowest free number and could receive text printed to standard output. The access modes are
// reversed, so reading 0 or writing 1 or 2 still fails with EBADF, as on a closed descriptor.
int guard_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lower descriptors are open, so the null device lands on this one.
        const int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (opened != fd) {
            return -1;
        }
    }
    return 0;
}

// With the signal ignored, a write past the file size limit fails with EFBIG; its default action
// would end the process.
void report_file_size_limit() {
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

// When argc is 0 both ends are argv, which gives an empty list. *ambiguous is left untouched.
std::vector<std::string> command_arguments(int argc, char** argv, std::string* /*ambiguous*/) {
    return {argv + (argc > 0 ? 1 : 0), argv + argc};
}

std::string program_name(int argc, char** argv) {
    return argc > 0 && argv[0] != nullptr ? argv[0] : "";
}

// ---- Names ------------------------------------------------------------------------------------

std::string console_name(const char* native) {
    return native;
}

bool archive_name(const char* native, std::string* stored) {
    *stored = native;
    return true;
}

bool valid_in_code_page(const char* /*name*/, std::size_t /*length*/, unsigned /*code_page*/) {
    return true;
}

std::size_t character_size(const char* /*text*/) {
    return 1;
}

char32_t character_value(const char* text, std::size_t /*size*/) {
    // Where char is signed, byte 0xE9 would become 0xFFFFFFE9 without the cast; with it, the value
    // is 0xE9.
    return static_cast<unsigned char>(*text);
}

std::size_t native_character_size(const char* /*text*/) {
    return 1;
}

int change_folder(const char* path) {
    if (chdir(path) != 0) {
        return -1;
    }
    // Where the file system folds case under identities of their own, the folder is entered
    // again by the names its folders list, so that every path below it, and the archive's and
    // the console's identities, go along the same names.
    const int untrusted = identities_untrusted_at(".");
    if (untrusted != 1) {
        return untrusted;
    }
    // Where no listing spells it, it stays entered as typed.
    return enter_as_listed() < 0 ? -1 : 0;
}

int compare_nocase(const char* left, const char* right) {
    return strcasecmp(left, right);
}
