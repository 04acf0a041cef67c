// The run and how it ends. The shared modules reach the run's state and its failure reports
// through this header alone: it offers the one record of the process (RunState), the two ways a
// run fails (fatal_error for a system failure, tool_error for a condition of the tool's own; both
// end it with status 1), and the close of a stream that fails the run when its last write cannot
// be flushed.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

// The offset unit when the command line gives none.
inline constexpr std::int32_t DEFAULT_SEEK_SIZE = 2048;

// The one record of the process. The front end fills it before the operation starts; from then
// on it belongs to the operation.
struct RunState {
    std::FILE* hed_file = nullptr;              // header file of the running operation
    std::FILE* wad_file = nullptr;              // data file of the running operation
    std::int32_t seek_size = DEFAULT_SEEK_SIZE; // offset unit; reading may switch it to 1
    bool list_only = false;                     // "l": walk the table without writing files
    std::uint32_t file_count = 0;               // entries handled, or files added
    int find_mode = -1;                         // folder enumeration call, chosen at first use
};

extern RunState run_state;

// Reports the current system error the way perror does ("\nError: <description>") on standard
// error and ends the process with status 1.
[[noreturn]] void fatal_error();

// Prints one of the tool's own messages with line output on standard output (the formatted
// text, then one more line break) and ends the process with status 1.
[[noreturn, gnu::format(printf, 1, 2)]] void tool_error(const char* format, ...);

// Formats the text with `tail` after it and writes it to standard output in one piece; the
// tool's lines and its messages all go out this way (console_text.hpp prints them).
void write_formatted(const char* format, std::va_list args, const char* tail);

// Closes a stream; a failure (a write that could not be flushed) ends the run.
void close_stream(std::FILE* stream);
