// The console on POSIX: the bytes go out as they are, through the runtime's unbuffered streams.
#include "platform.hpp"

#include <cerrno>
#include <cstdio>

// Why the first write to standard output, and to standard error, that failed did so, for
// output_error and error_output_error; the calls after it leave errno to their own ends.
static int output_errno = 0;
static int error_errno = 0;

// One fwrite of an unbuffered stream is one write of the whole text.
void write_output(const char* text, std::size_t length) {
    if (std::fwrite(text, 1, length, stdout) != length && output_errno == 0) {
        output_errno = errno != 0 ? errno : EIO;
    }
}

void write_error(const char* text, std::size_t length) {
    if (std::fwrite(text, 1, length, stderr) != length && error_errno == 0) {
        error_errno = errno != 0 ? errno : EIO;
    }
}

int output_error() {
    return output_errno;
}

int error_output_error() {
    return error_errno;
}

const char* console_stored_name(const char* stored, std::string* /*buffer*/) {
    return stored;
}

bool output_takes_utf8() {
    return true;
}
