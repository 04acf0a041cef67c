// The run and how it ends: the one record of the process, and its failure reports.
#include "run.hpp"

#include "platform.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

RunState run_state;

void fatal_error() {
    // A stream that merely ended leaves errno untouched; never print "Success" for a failure.
    if (errno == 0) {
        errno = EIO;
    }
    // What perror prints, in one write, and with nothing allocated: the failure may be memory.
    char report[512];
    const int length = std::snprintf(report, sizeof report, "\nError: %s\n", error_text(errno));
    if (length > 0) {
        write_error(report, std::min(static_cast<std::size_t>(length), sizeof report - 1));
    }
    std::exit(EXIT_FAILURE);
}

// Formats the text with `tail` after it and writes it to standard output in one piece: on the
// stack when it fits, as every line but one that holds two long names does.
void write_formatted(const char* format, std::va_list args, const char* tail) {
    std::va_list again;
    va_copy(again, args);
    char small[1024];
    const int length = std::vsnprintf(small, sizeof small, format, args);
    if (length < 0) {
        va_end(again);
        fatal_error();
    }
    std::string large;
    const char* text = small;
    const std::size_t tail_length = std::strlen(tail);
    if (static_cast<std::size_t>(length) + tail_length >= sizeof small) {
        large.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
        large.resize(static_cast<std::size_t>(length));
        large += tail;
        text = large.c_str();
    } else {
        std::memcpy(small + length, tail, tail_length + 1);
    }
    va_end(again);
    write_output(text, static_cast<std::size_t>(length) + tail_length);
}

void tool_error(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    write_formatted(format, args, "\n");
    va_end(args);
    std::exit(EXIT_FAILURE);
}

void close_stream(std::FILE* stream) {
    if (std::fclose(stream) != 0) {
        fatal_error();
    }
}
