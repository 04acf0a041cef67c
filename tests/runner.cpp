/*
 * Runs the program under test, or a second program for comparison, in a forked child with chosen
 * limits, environment and tracer, and gives its status and output back to GoogleTest cases. The
 * run functions put a list of words together and pass it to run_command, which also records the
 * run in last_run for a listener to print at the next failure. The global tool_under_test must be
 * filled before the first run or query, since some answers drawn from it are kept for the whole
 * process. Other helpers read strace logs and /proc, and set up small file systems whose
 * destructors undo the mounts. Where a test may be unable to run here, a non-empty string says
 * why.
 */
#include "runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The last word of command is the tool itself, and words before it are the program that runs it;
// tool_argv0 and run_raw both rely on this order.
ToolUnderTest tool_under_test; // filled by the test main

const std::string& tool_argv0() {
    // Worked out at the first call and then kept. For a Windows tool, /b/tool.exe becomes
    // Z:\b\tool.exe; otherwise the path stays as it is.
    static const std::string argv0 = [] {
        std::string path = tool_under_test.command.back();
        if (tool_under_test.windows) {
            // Wine shows the build machine's root as drive Z:.
            std::replace(path.begin(), path.end(), '/', '\\');
            path = "Z:" + path;
        }
        return path;
    }();
    return argv0;
}

// Text mode turns each line break into CR LF; anything else would be a stream left in binary
// mode, or a stray CR.
static std::string from_text_mode(const std::string& text, const char* stream) {
    std::string plain;
    // A stray byte is reported but kept, so the caller can still compare the rest: "a\r\nb\n"
    // gives "a\nb\n" and a failure at byte 4. A CR as the very last byte counts as stray too.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            plain += '\n';
            ++i;
            continue;
        }
        if (text[i] == '\n' || text[i] == '\r') {
            ADD_FAILURE() << "a bare line break or CR on " << stream << " at byte " << i;
        }
        plain += text[i];
    }
    return plain;
}

static const uid_t NOBODY = 65534;

// Gives up root for the user nobody; scratch folders are made open to everyone for this.
static bool drop_privileges() {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups, and the tool would keep root's.
    return setgroups(0, nullptr) == 0 && setgid(NOBODY) == 0 && setuid(NOBODY) == 0;
}

// Returns an empty string when cases that rely on refused permissions can run, otherwise the
// reason to skip them.
std::string permissions_unavailable() {
    if (tool_under_test.windows) {
        return "permission bits are the build machine's, not Windows'";
    }
    if (geteuid() != 0) {
        return {}; // an ordinary user is refused by permission bits already
    }
    static const std::string answer = [] {
        ScratchFolder probe;
        // The trial is made in a child because a process that gave up root cannot take it back.
        // The child leaves with _exit, so it neither runs this process's exit handlers nor flushes
        // its copied output buffers.
        const pid_t child = fork();
        if (child == 0) {
            // access judges by the real user id, which setuid changes too when root calls it, so
            // these answers are nobody's and not root's.
            const bool ok = drop_privileges() &&
                            access(tool_under_test.command.back().c_str(), X_OK) == 0 &&
                            access(probe.path.c_str(), W_OK) == 0;
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            return std::string("running as root, and the user nobody cannot reach the tool "
                               "or the scratch folders");
        }
        return std::string();
    }();
    return answer;
}

// The last run of the running test, shown beside the first failure that follows it: a run that
// printed nothing at all, or ended with a status no check looked at, reads differently from one
// whose output differs by a line.
static struct {
    std::vector<std::string> words;
    RunResult result;
    // True at first, so that a failure before the first run prints nothing; run_command clears it
    // after each completed run.
    bool shown = true;
} last_run;

// `bytes` as a C string literal, cut at `limit` bytes, so that empty and invisible output show.
static std::string as_literal(const std::string& bytes, std::size_t limit = 4000) {
    std::string text = "\"";
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and would
        // be taken for control characters. They pass through unescaped, so UTF-8 text stays
        // readable.
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\\' || c == '"') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c == '\n') {
            text += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        } else {
            text += static_cast<char>(c);
        }
    }
    text += '"';
    // The limit counts bytes of the input, not of the escaped text: 4100 bytes at the default
    // limit end with "(100 more bytes)".
    if (bytes.size() > limit) {
        text.append(" (").append(std::to_string(bytes.size() - limit)).append(" more bytes)");
    }
    return text;
}

namespace {
// Marking the run as shown at each test's start keeps one test's failure from printing a run of
// the test before it. Several failures after the same run print it once.
struct LastRunReporter : testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        last_run.shown = true;
    }
    void OnTestPartResult(const testing::TestPartResult& part) override {
        if (!part.failed() || last_run.shown) {
            return;
        }
        last_run.shown = true;
        std::string command;
        for (const std::string& word : last_run.words) {
            command += (command.empty() ? "" : " ") + word;
        }
        std::printf("The tool's last run before this failure:\n  %s\n  status %d\n"
                    "  standard output: %s\n  standard error: %s\n",
                    command.c_str(), last_run.result.status,
                    as_literal(last_run.result.out).c_str(),
                    as_literal(last_run.result.err).c_str());
        std::fflush(stdout);
    }
};
} // namespace

void report_last_run_on_failure() {
    // GoogleTest takes ownership of the listener and deletes it. Being appended, it prints after
    // the default printer has shown the failure itself.
    testing::UnitTest::GetInstance()->listeners().Append(new LastRunReporter);
}

// Runs words[0], looked up in PATH, inside cwd and waits for it. The child ends with 127 when its
// setup or the exec fails and with 126 when it cannot give up root, so a test sees these as
// statuses of the tool. With windows set, the returned output has plain line breaks.
static RunResult run_command(std::vector<std::string> words, const fs::path& cwd,
                             const RunOptions& options, bool windows) {
    ScratchFolder capture;
    const fs::path out_path = options.out_file.empty() ? capture.path / "stdout" : options.out_file;
    const fs::path err_path = options.err_file.empty() ? capture.path / "stderr" : options.err_file;
    std::vector<char*> argv;
    // The pointers lead into the strings of words, which must therefore stay unchanged until the
    // exec; execvp needs the null pointer at the end.
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int mode = O_WRONLY | O_CREAT | (options.append ? O_APPEND : O_TRUNC);
        // Opened before chdir, so a relative out_file or err_file is found from the test process's
        // folder and not from cwd. With append, text that the file already held comes back in the
        // result as well.
        const int out = open(out_path.c_str(), mode, 0600);
        const int err = open(err_path.c_str(), mode, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) {
            _exit(127);
        }
        // The tool starts with the three standard descriptors alone, whatever this process
        // inherited, so that the cases that count descriptors count the tool's own.
        close_range(3, ~0U, 0);
        // Done only after the output files are open and cwd is entered, since nobody might be
        // refused either. Everything after this point, including a tracer opening its log, happens
        // as nobody.
        if (options.unprivileged && geteuid() == 0 && !drop_privileges()) {
            _exit(126);
        }
        // SIGXFSZ keeps its default action, which ends the process: the tool must make the
        // write fail instead.
        if (options.file_size_limit >= 0) {
            // A negative option means no limit, while 0 is a real one. Soft and hard limit are
            // both set, so that an unprivileged tool cannot raise it again. The limit also covers
            // standard output and error when they go to regular files.
            const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                               static_cast<rlim_t>(options.file_size_limit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                _exit(127);
            }
        }
        if (options.stack_limit >= 0) {
            // Set before the exec because the new program's stack gets its limit then; Linux also
            // derives the room for arguments and environment from it.
            const rlimit limit{static_cast<rlim_t>(options.stack_limit),
                               static_cast<rlim_t>(options.stack_limit)};
            if (setrlimit(RLIMIT_STACK, &limit) != 0) {
                _exit(127);
            }
        }
        if (options.address_space_limit >= 0) {
            // From here on the child's own allocations count against the limit too, as does
            // loading the program and its libraries.
            const rlimit limit{static_cast<rlim_t>(options.address_space_limit),
                               static_cast<rlim_t>(options.address_space_limit)};
            if (setrlimit(RLIMIT_AS, &limit) != 0) {
                _exit(127);
            }
        }
        if (options.descriptor_limit >= 0) {
            // The limit is one above the highest number allowed: with 0, 1 and 2 in use, a limit
            // of 5 leaves the tool descriptors 3 and 4.
            const rlimit limit{static_cast<rlim_t>(options.descriptor_limit),
                               static_cast<rlim_t>(options.descriptor_limit)};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                _exit(127);
            }
            // A sanitized build's leak check opens files of its own at the exit, which so few
            // descriptors cannot give it; the run's own failures are what such a case checks.
            const char* sanitizer = std::getenv("ASAN_OPTIONS");
            // Added at the end because the last of several equal settings wins, so this overrides
            // a detect_leaks already in the variable and keeps the other settings.
            const std::string settings = sanitizer == nullptr
                                             ? "detect_leaks=0"
                                             : std::string(sanitizer) + ":detect_leaks=0";
            if (setenv("ASAN_OPTIONS", settings.c_str(), 1) != 0) {
                _exit(127);
            }
        }
        // Must follow the dup2 calls, which would open the descriptor again. The next file the
        // tool opens can then receive the freed number.
        if (options.closed_descriptor >= 0) {
            close(options.closed_descriptor);
        }
        for (const std::string& setting : options.environment) {
            // Each setting needs an equals sign and is split at the first one, so A=b=c sets A to
            // b=c. An empty value removes the variable instead of setting it to nothing. These
            // come last and so can replace the ASAN_OPTIONS set above.
            const std::size_t equals = setting.find('=');
            const std::string name = setting.substr(0, equals);
            const std::string value = setting.substr(equals + 1);
            if ((value.empty() ? unsetenv(name.c_str()) : setenv(name.c_str(), value.c_str(), 1)) !=
                0) {
                _exit(127);
            }
        }
        // A run that hangs is ended by SIGALRM instead of blocking the waitpid below for good.
        alarm(RUN_TIME_LIMIT); // kept across exec
        execvp(argv[0], argv.data());
        _exit(127);
    }
    RunResult result;
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "cannot run " << words[0];
        return result;
    }
    // Follows the shell's convention: exit status 3 stays 3, and an end by SIGALRM, signal 14,
    // gives 142.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Only files are read back: /dev/full, say, would never end.
    result.out = fs::is_regular_file(out_path) ? read_file(out_path) : std::string();
    result.err = fs::is_regular_file(err_path) ? read_file(err_path) : std::string();
    last_run.words = words;
    last_run.result = result; // as it was printed, before the text mode is read
    last_run.shown = false;
    if (windows) {
        result.out = from_text_mode(result.out, "standard output");
        result.err = from_text_mode(result.err, "standard error");
    }
    return result;
}

// Returns an empty string when the tool can be run with this resolution. One that injects no error
// needs no tracer and is available everywhere.
std::string resolution_unavailable(const Resolution& resolution) {
    if (resolution.injected == nullptr) {
        return {};
    }
    if (tool_under_test.windows) {
        return "paths are resolved by Windows itself";
    }
    // With more than one word, strace would start the wrapping program and not the tool itself.
    if (tool_under_test.command.size() != 1) {
        return "the tool runs under " + tool_under_test.command.front();
    }
    // Tried once by tracing a trivial command, because an installed strace may still be forbidden
    // to trace, as in some containers.
    static const bool can_trace = std::system("strace -o /dev/null true >/dev/null 2>&1") == 0;
    return can_trace ? std::string() : "needs strace, allowed to trace";
}

RunOptions resolving(const Resolution& resolution, RunOptions options) {
    // Makes strace fail every openat2 call of the tool with the named error, so the tool must cope
    // without it. This replaces a tracer already in the options; with no injected error, the
    // options come back unchanged.
    if (resolution.injected != nullptr) {
        // A sanitized build's leak check cannot run under a tracer; it has its own runs.
        options.tracer = {"env",
                          "ASAN_OPTIONS=detect_leaks=0",
                          "strace",
                          "-o",
                          "/dev/null",
                          "-e",
                          "trace=openat2",
                          "-e",
                          std::string("inject=openat2:error=") + resolution.injected};
    }
    return options;
}

std::vector<Resolution> available_resolutions() {
    std::vector<Resolution> resolutions = {KERNEL_RESOLUTION};
    // One check serves for the refused resolutions as well, since the answer depends on whether an
    // error is injected and not on which.
    if (resolution_unavailable(WALK_RESOLUTION).empty()) {
        resolutions.push_back(WALK_RESOLUTION);
        resolutions.insert(resolutions.end(), std::begin(REFUSED_RESOLUTIONS),
                           std::end(REFUSED_RESOLUTIONS));
    }
    return resolutions;
}

RunResult run_tool(const std::vector<std::string>& args, const fs::path& cwd,
                   const RunOptions& options) {
    // The tracer comes first, then the command, then the arguments, because each part starts what
    // follows it.
    std::vector<std::string> words = options.tracer;
    words.insert(words.end(), tool_under_test.command.begin(), tool_under_test.command.end());
    words.insert(words.end(), args.begin(), args.end());
    return run_command(words, cwd, options, tool_under_test.windows);
}

RunResult run_raw(const std::string& line, const fs::path& cwd, const std::string& program) {
    ScratchFolder holder;
    // The line travels in a file because passing it as an argument would put it through the
    // quoting that these cases must avoid. The holder has to live until run_command returns.
    write_file(holder.path / "line", line);
    // The launcher takes the tool's place behind the same wrapping words, and receives the program
    // to start and the file with its line.
    std::vector<std::string> words(tool_under_test.command.begin(),
                                   tool_under_test.command.end() - 1);
    words.push_back(tool_under_test.launcher);
    words.push_back(program.empty() ? tool_argv0() : program);
    words.push_back((holder.path / "line").string());
    return run_command(words, cwd, {}, true);
}

RunResult run_peer(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> words = tool_under_test.peer;
    words.insert(words.end(), args.begin(), args.end());
    // The peer's output is taken byte for byte, with no text mode conversion even when the tool is
    // a Windows one.
    return run_command(words, cwd, {}, false);
}

// Returns what follows the banner. When the banner is wrong, it records a failure and returns the
// whole text, so the caller's own checks still have something to show.
std::string after_banner(const std::string& err) {
    if (err.compare(0, BANNER_TITLE.size(), BANNER_TITLE) != 0) {
        ADD_FAILURE() << "standard error does not begin with the banner:\n" << err;
        return err;
    }
    if (err.compare(BANNER_TITLE.size(), BANNER_RELEASE.size(), BANNER_RELEASE) != 0) {
        ADD_FAILURE() << "the banner's first credit line does not name the release:\n" << err;
        return err;
    }
    // Counting starts again at the end of the title, so the line that names the release is the
    // first of the three.
    std::size_t at = BANNER_TITLE.size();
    for (int line = 0; line < 3; ++line) {
        const std::size_t end = err.find('\n', at);
        // An empty line here means that the banner ended too early, and no line break means that
        // the text was cut off.
        if (end == std::string::npos || end == at) {
            ADD_FAILURE() << "the banner lacks its three credit lines:\n" << err;
            return err;
        }
        at = end + 1;
    }
    // The position may equal the length of the text, where compare reports a difference and does
    // not throw.
    if (err.compare(at, 1, "\n") != 0) {
        ADD_FAILURE() << "the banner does not end with an empty line:\n" << err;
        return err;
    }
    return err.substr(at + 1);
}

ArchivePair::ArchivePair(const std::vector<RawEntry>& entries, const std::string& data) {
    write_file(work() / "game.hed", header_bytes(entries));
    write_file(work() / "game.wad", data);
    fs::create_directories(out());
}

RunResult ArchivePair::run(const std::string& command, const RunOptions& options) const {
    // The names are relative because the tool runs inside work(), where the constructor put both
    // files.
    return run_tool({command, "game.hed", "out"}, work(), options);
}

// Replaces any tracer in the options. The words in more come after the trace filter but before the
// tool, so they can add strace options such as an injected error. A relative log path is taken
// from the run's cwd.
RunOptions traced(const fs::path& log, const std::string& calls,
                  const std::vector<std::string>& more, RunOptions options) {
    // A sanitized build's leak check cannot run under a tracer; it has its own runs.
    options.tracer = {"env",           "ASAN_OPTIONS=detect_leaks=0", "strace", "-o", log, "-e",
                      "trace=" + calls};
    options.tracer.insert(options.tracer.end(), more.begin(), more.end());
    return options;
}

std::vector<std::string> log_lines(const std::string& log) {
    std::vector<std::string> lines;
    // Empty lines are kept, but a final line break starts no further line: "a\n\nb\n" gives "a",
    // "" and "b", and an empty log gives nothing.
    for (std::size_t at = 0; at < log.size();) {
        std::size_t end = log.find('\n', at);
        if (end == std::string::npos) {
            end = log.size();
        }
        lines.push_back(log.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Returns the position, from 1, of the first call that holds all the needles, counted among the
// calls of that name, or 0 if there is none. In a log of openat of a, read, openat of b, looking
// for openat with b gives 2.
unsigned call_number(const std::string& log, const std::string& call,
                     const std::vector<std::string>& needles) {
    unsigned number = 0;
    for (const std::string& line : log_lines(log)) {
        // The parenthesis keeps a search for open from counting openat.
        if (line.rfind(call + "(", 0) != 0) {
            continue;
        }
        ++number;
        if (std::all_of(needles.begin(), needles.end(), [&](const std::string& needle) {
                return line.find(needle) != std::string::npos;
            })) {
            return number;
        }
    }
    return 0;
}

SmallVolume::SmallVolume(const fs::path& where, int inodes) : point(where) {
    fs::create_directory(point);
    if (geteuid() != 0) {
        why = "mounting needs root";
        return;
    }
    // The volume can run out of space or, with few inodes, of files. The path stands in single
    // quotes for the shell and so must not contain one itself.
    const std::string command = "mount -t tmpfs -o size=64k,nr_inodes=" + std::to_string(inodes) +
                                " wadpair-full '" + point.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        why = "cannot mount a tmpfs here";
        return;
    }
    mounted = true;
}

SmallVolume::~SmallVolume() {
    // Only a mount made by this object is undone; after a failed constructor there is nothing to
    // unmount.
    if (mounted) {
        // At best effort: a volume that is gone already needs no undoing.
        [[maybe_unused]] const int status =
            std::system(("umount '" + point.string() + "'").c_str());
    }
}

// Looks once through all threads for one that a tracer holds stopped in one of the given system
// calls, with file open as the call's first argument. The file must be an absolute path with its
// links resolved, as that is how /proc names it.
bool held_in_call(const fs::path& file, const std::vector<long>& calls) {
    const auto read_all = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        for (const auto& task : fs::directory_iterator(process.path() / "task", error)) {
            // Stopped by the tracer: the state after the command's closing parenthesis is t.
            const std::string stat = read_all(task.path() / "stat");
            // The last parenthesis is sought because a command name may contain some: in "12 (a)
            // b) t 1" the state stands two places after the second one.
            const std::size_t close = stat.rfind(')');
            if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 't') {
                continue;
            }
            std::istringstream call(read_all(task.path() / "syscall"));
            long number = -1;
            std::string fd;
            // The line starts with the call's number in decimal and its arguments in hexadecimal,
            // so "1 0x3" is call 1 on descriptor 3. A running thread shows a word instead, which
            // fails to read as a number.
            if (!(call >> number >> fd) ||
                std::find(calls.begin(), calls.end(), number) == calls.end()) {
                continue;
            }
            const fs::path opened = fs::read_symlink(
                process.path() / "fd" / std::to_string(std::stoul(fd, nullptr, 16)), error);
            if (!error && opened == file) {
                return true;
            }
        }
    }
    return false;
}

Ext4Volume::Ext4Volume(const fs::path& image, const fs::path& where, const std::string& options)
    : point(where) {
    fs::create_directories(point);
    if (geteuid() != 0) {
        why = "mounting needs root";
        return;
    }
    // Exit status 3 is set apart for a missing mkfs.ext4, so that the reason can name what to
    // install. The options are left unquoted so that the shell splits them into separate words.
    const std::string script = "command -v mkfs.ext4 >/dev/null || exit 3; truncate -s 8M '" +
                               image.string() + "' && mkfs.ext4 -q " + options + " '" +
                               image.string() + "' 2>/dev/null && mount -o loop '" +
                               image.string() + "' '" + point.string() + "' 2>/dev/null";
    const int status = std::system(script.c_str());
    if (status != 0) {
        why = WIFEXITED(status) && WEXITSTATUS(status) == 3
                  ? "needs mkfs.ext4 (Debian: e2fsprogs)"
                  : "cannot make or mount an ext4 file system here";
    }
}

Ext4Volume::~Ext4Volume() {
    // Each failing path of the constructor sets why, so an empty one means that the volume is
    // mounted.
    if (why.empty()) {
        // At best effort: a volume that is gone already needs no undoing.
        [[maybe_unused]] const int status =
            std::system(("umount '" + point.string() + "'").c_str());
    }
}

FuseExfat::FuseExfat(const fs::path& scratch) : image(scratch / "exfat.img"), mount(scratch / "m") {
    fs::create_directory(mount);
    // Each step has its own exit status for the switch below. The loop device's name goes through
    // a file, because system returns only a status. If the mount fails, the script detaches the
    // device itself, as the destructor does nothing once why is set.
    const std::string script =
        "command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null || exit 3; "
        "[ -e /dev/fuse ] || exit 4; truncate -s 16M '" +
        image.string() + "' && mkfs.exfat '" + image.string() +
        "' >/dev/null 2>&1 || exit 5; "
        "loop=$(losetup -f --show '" +
        image.string() +
        "' 2>/dev/null) || exit 6; "
        "echo \"$loop\" >'" +
        (scratch / "loop").string() +
        "'; "
        "mount.exfat-fuse \"$loop\" '" +
        mount.string() +
        "' >/dev/null 2>&1 || "
        "{ losetup -d \"$loop\"; exit 7; }";
    const int status = std::system(script.c_str());
    switch (WIFEXITED(status) ? WEXITSTATUS(status) : 1) {
    case 0:
        loop = read_file(scratch / "loop");
        // Drops the line break that echo wrote: in "/dev/loop0\n" the last other character is at
        // 9, so the text is cut at 10.
        loop.erase(loop.find_last_not_of('\n') + 1);
        return;
    case 3:
        why = "needs mkfs.exfat and mount.exfat-fuse (Debian: exfatprogs, exfat-fuse)";
        break;
    case 4:
        why = "needs /dev/fuse";
        break;
    case 6:
        why = "needs a free loop device (losetup)";
        break;
    default:
        why = "cannot make or mount an exFAT file system through FUSE here";
    }
}

FuseExfat::~FuseExfat() {
    if (why.empty()) {
        // The file system is unmounted before its loop device is detached, as the device is in use
        // until then.
        const std::string script = "umount '" + mount.string() +
                                   "' 2>/dev/null || fusermount -u '" + mount.string() +
                                   "' 2>/dev/null; losetup -d '" + loop + "' 2>/dev/null";
        // At best effort: what is gone already needs no undoing.
        [[maybe_unused]] const int status = std::system(script.c_str());
    }
}

// Makes `count` folders named `name`, each in the one before, below `top`, by descriptors, as no
// path may name the deepest; and a file `file` in the deepest, when it is given.
void make_folder_chain(const fs::path& top, const std::string& name, int count, const char* file) {
    // Names of 200 bytes nested 30 deep make a path of 6030 bytes, beyond the 4096 that Linux
    // takes in one call, while each step here passes one name. A count of 0 puts the file into top
    // itself.
    int folder = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(mkdirat(folder, name.c_str(), 0755), 0);
        const int next = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
        // The parent is closed before the check, because a failed ASSERT returns from the function
        // at once.
        close(folder);
        ASSERT_GE(next, 0);
        folder = next;
    }
    if (file != nullptr) {
        // O_EXCL makes a file that already exists a failure, so the one found later is known to be
        // new.
        const int made = openat(folder, file, O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(made, 0);
        close(made);
    }
    close(folder);
}
