// Running the tool on a pseudo-terminal, and reading back what the terminal shows.
#pragma once

#include "runner.hpp"

#include <string>
#include <vector>

// What a run on a terminal left behind.
struct TerminalRun {
    int status = -1;      // exit status, or 128 + signal number when a signal ended it
    std::string received; // every byte the terminal received, escape sequences and all
    std::string shown;    // the text the terminal shows: its lines, each ended by '\n'
    std::string out_file; // standard output, when it went to a file instead
    std::string err_file; // the same for standard error
};

// Runs the tool's command with `args` in `cwd`, with standard input, output and error on a new
// pseudo-terminal 400 columns wide (so that no line wraps), in a UTF-8 locale. With `out_file`
// set, standard output goes to that file instead and comes back in TerminalRun::out_file, byte
// for byte; the same for standard error with `err_file`.
// With `program` set, that copy of the tool runs instead.
TerminalRun run_on_terminal(const std::vector<std::string>& args, const fs::path& cwd,
                            const fs::path& out_file = {}, const fs::path& err_file = {},
                            const fs::path& program = {});

// What a terminal shows for the bytes it received: printable text at the cursor, CR and LF, and
// of the escape sequences the cursor forward (CSI n C) and erase to the end of the line (CSI K);
// the others (the cursor's visibility, say) show nothing. Trailing blanks are dropped.
std::string terminal_text(const std::string& received);
