// The console on POSIX: the bytes go out as they are, through the runtime's unbuffered streams.
#include "platform.hpp"

#include <cstdio>

// One fwrite of an unbuffered stream is one write of the whole text. A failure leaves the
// stream's error indicator set, which output_failed reads at the end of the run.
void write_output(const char* text, std::size_t length) {
    (void)std::fwrite(text, 1, length, stdout);
}

void write_error(const char* text, std::size_t length) {
    (void)std::fwrite(text, 1, length, stderr);
}

bool output_failed() {
    return std::ferror(stdout) != 0;
}

const char* console_stored_name(const char* stored, std::string* /*buffer*/) {
    return stored;
}

bool output_takes_utf8() {
    return true;
}
