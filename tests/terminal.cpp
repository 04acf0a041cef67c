/*
 * Runs the tool on a pseudo-terminal and turns the raw bytes it sent into the text a person would
 * see. run_on_terminal forks the child, collects its bytes until the terminal closes or the child
 * has ended and the terminal is quiet, and then hands them to terminal_text, which replays them on
 * a grid of cells with a row and column cursor. A stream that redirect put on a file bypasses the
 * terminal and is read back from that file. The command words are copied from tool_under_test, so
 * a run leaves the shared command as it was.
 */
#include "terminal.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

// One character per cell: a character is one UTF-8 sequence.
using Line = std::vector<std::string>;

// The lead byte alone decides: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3. A stray continuation byte
// such as 0x80 counts as 1, so the caller still moves forward.
static std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0) {
        return 4;
    }
    if (lead >= 0xE0) {
        return 3;
    }
    return lead >= 0xC0 ? 2 : 1;
}

std::string terminal_text(const std::string& received) {
    std::vector<Line> lines(1);
    std::size_t row = 0;
    std::size_t column = 0;
    for (std::size_t i = 0; i < received.size();) {
        const char c = received[i];
        if (c == '\r') {
            // Cells stay until they are overwritten, so "abc", CR, "X" shows "Xbc".
            column = 0;
            ++i;
        } else if (c == '\n') {
            ++row;
            column = 0;
            if (lines.size() <= row) {
                lines.resize(row + 1);
            }
            ++i;
        } else if (c == '\x1b' && i + 1 < received.size() && received[i + 1] == '[') {
            // CSI: parameters and intermediates up to the final byte (0x40 to 0x7E).
            std::size_t end = i + 2;
            while (end < received.size() && (static_cast<unsigned char>(received[end]) < 0x40 ||
                                             static_cast<unsigned char>(received[end]) > 0x7E)) {
                ++end;
            }
            // A sequence cut off by the end of the input is dropped.
            if (end == received.size()) {
                break;
            }
            const std::string parameters = received.substr(i + 2, end - i - 2);
            if (received[end] == 'C') {
                // From column 2, CSI 5 C leads to column 7; the gap is filled with blanks once a
                // character is written there.
                column += parameters.empty() ? 1 : std::strtoul(parameters.c_str(), nullptr, 10);
            } else if (received[end] == 'K' && (parameters.empty() || parameters == "0")) {
                if (lines[row].size() > column) {
                    lines[row].resize(column);
                }
            }
            i = end + 1;
        } else if (c == '\x1b') {
            i += 2; // a two-byte escape
        } else {
            const std::size_t length = sequence_length(static_cast<unsigned char>(c));
            Line& line = lines[row];
            if (line.size() <= column) {
                line.resize(column + 1, " ");
            }
            line[column++] = received.substr(i, length);
            i += length;
        }
    }
    std::string text;
    for (const Line& line : lines) {
        std::string shown;
        for (const std::string& cell : line) {
            shown += cell;
        }
        // On a line of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
        // line is erased.
        shown.erase(shown.find_last_not_of(' ') + 1);
        text += shown + '\n';
    }
    // The line the cursor rests on after the last line break is no line.
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0 && lines.back().empty()) {
        // "a" and a line break leave the lines "a" and "", whose text loses its second '\n' here.
        // Empty input gives a lone '\n', which the size test keeps.
        text.pop_back();
    }
    return text;
}

// Puts descriptor `fd` on a new file at `path`, when there is one; false when that fails.
static bool redirect(int fd, const fs::path& path) {
    if (path.empty()) {
        return true;
    }
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (file < 0 || dup2(file, fd) < 0) {
        return false;
    }
    close(file);
    return true;
}

TerminalRun run_on_terminal(const std::vector<std::string>& args, const fs::path& cwd,
                            const fs::path& out_file, const fs::path& err_file,
                            const fs::path& program) {
    std::vector<std::string> words = tool_under_test.command;
    if (!program.empty()) {
        words.back() = program.string();
    }
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    TerminalRun run;
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 400;
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
    if (child == 0) {
        // forkpty has put descriptors 0 to 2 on the terminal, so redirecting comes after it. The
        // files are opened before chdir, so a relative path means the same file here as for the
        // parent's read_file below.
        if (!redirect(1, out_file) || !redirect(2, err_file) || chdir(cwd.c_str()) != 0) {
            _exit(127);
        }
        close_range(3, ~0U, 0);
        setenv("LC_ALL", "C.UTF-8", 1);
        // A pending alarm survives exec, so a tool that hangs is ended by SIGALRM unless it
        // handles it, giving status 128 + 14 = 142.
        alarm(RUN_TIME_LIMIT);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (child < 0) {
        ADD_FAILURE() << "cannot open a pseudo-terminal";
        return run;
    }
    // Until the tool has ended and the terminal has nothing more to read: Wine's own services
    // may hold the terminal open long after.
    char buffer[4096];
    int status = 0;
    bool ended = false;
    for (;;) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 200) > 0) {
            const ssize_t got = read(terminal, buffer, sizeof buffer);
            // On Linux read fails with EIO once no process holds the other side open, so a failed
            // read is an ordinary end here.
            if (got <= 0) {
                break;
            }
            run.received.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (ended) {
            break;
        }
        const pid_t waited = waitpid(child, &status, WNOHANG);
        if (waited == child) {
            ended = true; // one more look for what is still on its way
        } else if (waited != 0) {
            ADD_FAILURE() << "cannot wait for " << words[0];
            close(terminal);
            return run;
        }
    }
    close(terminal);
    // The loop can end on a closed terminal before the child was waited for. With ended set,
    // status is already filled in and a second waitpid would fail.
    if (!ended && waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "cannot wait for " << words[0];
        return run;
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.shown = terminal_text(run.received);
    if (!out_file.empty()) {
        run.out_file = read_file(out_file);
    }
    if (!err_file.empty()) {
        run.err_file = read_file(err_file);
    }
    return run;
}
