// Running the tool as a child process and reading what it printed.
#pragma once

#include "fixtures.hpp"

#include <string>
#include <vector>

// What a run of the tool left behind.
struct RunResult {
    int status = -1; // exit status, or 128 + signal number when a signal ended it
    std::string out; // standard output
    std::string err; // standard error
};

struct RunOptions {
    long file_size_limit = -1;       // RLIMIT_FSIZE for the child, SIGXFSZ as usual; -1: none
    long address_space_limit = -1;   // RLIMIT_AS for the child, in bytes; -1: none
    long stack_limit = -1;           // RLIMIT_STACK for the child, in bytes; -1: as it is
    bool unprivileged = false;       // as root, run the child as the user nobody
    int closed_descriptor = -1;      // a standard descriptor (0, 1 or 2) the child starts without
    std::vector<std::string> tracer; // a command that runs the tool's command, such as strace
    long descriptor_limit = -1;      // RLIMIT_NOFILE for the child; -1: as the harness has it
    fs::path out_file;               // where standard output goes instead of the capture, if set
    fs::path err_file;               // the same for standard error
    bool append = false;             // out_file and err_file are appended to, as >> does
    std::vector<std::string> environment; // NAME=VALUE settings for the child; NAME= unsets NAME
};

// How the tool resolves entry paths below the output folder in a run: as the kernel lets it, or
// with the kernel's call answering the given error for every path, which strace injects: ENOSYS
// as on kernels before 5.6, EPERM and EOPNOTSUPP as in sandboxes that refuse the call, EAGAIN as
// under renames that never stop, and EACCES, ENOENT, EIO and EXDEV as from sandboxes whose filters
// answer the call with whatever error they choose. The tool asks once, at the start, and walks
// every path of the run itself when the answer is any error.
struct Resolution {
    const char* name;
    const char* injected; // the error injected into openat2, or nullptr for none
};
inline constexpr Resolution KERNEL_RESOLUTION{"kernel", nullptr};
inline constexpr Resolution WALK_RESOLUTION{"walk", "ENOSYS"};
inline constexpr Resolution REFUSED_RESOLUTIONS[] = {
    {"EPERM", "EPERM"},   {"EOPNOTSUPP", "EOPNOTSUPP"}, {"EAGAIN", "EAGAIN"},
    {"EACCES", "EACCES"}, {"ENOENT", "ENOENT"},         {"EIO", "EIO"},
    {"EXDEV", "EXDEV"}};

// Options that run the tool with `resolution`; a skip reason when that cannot be done here (the
// tool is a Windows build, strace is missing or may not trace, or a wrapper runs the tool).
std::string resolution_unavailable(const Resolution& resolution);
RunOptions resolving(const Resolution& resolution, RunOptions options = {});

// The kernel's way of resolving, then every other that this machine can give the tool.
std::vector<Resolution> available_resolutions();

// A run that takes longer than this is ended by SIGALRM (status 128 + 14), so that a tool that
// would wait for ever fails its test instead of stopping the suite.
inline constexpr unsigned RUN_TIME_LIMIT = 120;

// How the test main was told to run the tool.
struct ToolUnderTest {
    std::vector<std::string> command; // the binary, or an emulator and the binary
    std::vector<std::string> peer;    // another build of the tool, when archives should cross
    bool windows = false;             // the tool is a Windows build, run under an emulator
    std::string launcher;             // a Windows program that passes a raw command line on
};
extern ToolUnderTest tool_under_test;

// Makes every failure of a test show the tool's run that came before it (its command, status,
// standard output and standard error), once; the test main calls it.
void report_last_run_on_failure();

// Runs the tool's command with `args` in the folder `cwd`, standard input empty. The output of a
// Windows build reaches us in text mode; it is checked to be so and then read with plain line
// breaks, so that every test compares the same bytes on both systems.
RunResult run_tool(const std::vector<std::string>& args, const fs::path& cwd,
                   const RunOptions& options = {});

// Runs a Windows build with the raw command line `line` after the program's name, through the
// launcher, which the emulator runs; the program is `program` (a Windows path) when it is set.
RunResult run_raw(const std::string& line, const fs::path& cwd, const std::string& program = {});

// The same, with the peer build of the tool.
RunResult run_peer(const std::vector<std::string>& args, const fs::path& cwd);

// Marks the running test skipped when the tool is a Windows build; for cases that need what only
// POSIX systems have (file-size limits, pipes, symbolic links as the tool sees them).
#define SKIP_ON_WINDOWS(why)                                                                       \
    if (tool_under_test.windows) {                                                                 \
        GTEST_SKIP() << "not on Windows: " << (why);                                               \
    }

// Marks the running test skipped unless the tool is a Windows build.
#define SKIP_UNLESS_WINDOWS(why)                                                                   \
    if (!tool_under_test.windows) {                                                                \
        GTEST_SKIP() << "Windows only: " << (why);                                                 \
    }

// For cases that need a file or folder the tool may not read: permission bits mean nothing to
// root, so as root such a case runs the tool as the user nobody (RunOptions::unprivileged).
// Marks the running test skipped where that cannot work (on Windows, or when nobody cannot reach
// the tool or the scratch folders).
#define SKIP_UNLESS_PERMISSIONS_HOLD()                                                             \
    if (const std::string why = permissions_unavailable(); !why.empty()) {                         \
        GTEST_SKIP() << why;                                                                       \
    }
std::string permissions_unavailable();

// The system's report for a path that runs through a file where a folder belongs: Windows'
// runtime does not tell it apart from a missing file when a file is opened.
inline std::string not_a_folder_error(bool entering) {
    if (!tool_under_test.windows || entering) {
        return "\nError: Not a directory\n";
    }
    return "\nError: No such file or directory\n";
}

// An archive pair made of `entries` and `data` as work/game.hed and work/game.wad, beside an empty
// output folder work/out, in a scratch folder of its own.
struct ArchivePair {
    ArchivePair(const std::vector<RawEntry>& entries, const std::string& data);
    fs::path work() const {
        return scratch.path / "work";
    }
    fs::path out() const {
        return work() / "out";
    }
    // Runs `command` on game.hed into out, from work.
    RunResult run(const std::string& command, const RunOptions& options = {}) const;
    ScratchFolder scratch;
};

// Options that run the tool under strace, logging the system calls `calls` (strace's -e trace
// set) to `log`, with `more` arguments for strace, such as injections.
RunOptions traced(const fs::path& log, const std::string& calls,
                  const std::vector<std::string>& more = {}, RunOptions options = {});

// The lines of an strace log (or of any text), without their line breaks.
std::vector<std::string> log_lines(const std::string& log);

// The number, counted from 1 among the calls of `call` in an strace log, of the first whose line
// holds each of `needles`; 0 when none does.
unsigned call_number(const std::string& log, const std::string& call,
                     const std::vector<std::string>& needles);

// For cases that count the tool's descriptors or calls: under a wrapper such as valgrind, the
// wrapper opens files and makes calls of its own.
#define SKIP_UNLESS_RUN_DIRECTLY()                                                                 \
    if (tool_under_test.command.size() != 1) {                                                     \
        GTEST_SKIP() << "the tool runs under " << tool_under_test.command.front();                 \
    }

// The program name the tool sees as argument 0 (for the usage text).
const std::string& tool_argv0();

// The usage text that a run with too few arguments prints, for the program named `program`.
inline std::string usage_text(const std::string& program = tool_argv0()) {
    return "\nUsage: " + program +
           " <e/l/b> <file.HED/WAD> <folder> [SEEKSZ]\n\n"
           "use e for extracting the files in a wad archive into folder\n"
           "use l for listing the files in a wad archive into folder\n"
           "use b for building a wad file using the files contained in folder\n\n";
}

// The banner's expected first line, checked exactly: it is the same whatever the release.
inline const std::string BANNER_TITLE = "\nMORX HED/WAD files extractor/builder 0.2.1\n";
// The first of the three credit lines, the tool's own, which names the release.
inline const std::string BANNER_RELEASE =
    "wadpair " WADPAIR_VERSION ", by the wadpair developers\n";

// What a run that reads game.hed into the folder out prints before its first entry line.
inline const std::string READ_OPENING = "- read header file game.hed\n"
                                        "- read wad file game.wad\n"
                                        "- enter in folder out\n" +
                                        TABLE_HEAD;

// The last line of every run that completes.
inline std::string count_line(unsigned count) {
    return "\n- " + std::to_string(count) + " files extracted\n\n";
}

// Checks that `err` begins with the banner (title, three credit lines, an empty line) and returns
// what follows it.
std::string after_banner(const std::string& err);

// Makes `count` folders named `name`, each in the one before, below `top`, by descriptors, as no
// path may name the deepest; and a file `file` in the deepest, when it is given.
void make_folder_chain(const fs::path& top, const std::string& name, int count,
                       const char* file = nullptr);

// A small tmpfs mounted at `point` for the life of this object, with room for `inodes` items;
// `why` tells why not, where that cannot be done here (mounting needs root).
struct SmallVolume {
    SmallVolume(const fs::path& where, int inodes);
    ~SmallVolume();
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;
    fs::path point;
    std::string why;
    bool mounted = false;
};

// Whether a thread of some process is held by a tracer (strace's delay) inside one of the system
// calls `calls` (their numbers), whose first argument is a descriptor of `file`.
bool held_in_call(const fs::path& file, const std::vector<long>& calls);

// An ext4 file system in the file `image`, mounted through a loop device at `point` for the life
// of this object, made with the further options `options` of mkfs.ext4: one that gives a freed
// inode number to the next file it makes; with "-I 128", one whose times are whole seconds.
// `why` tells why not, where that cannot be done here.
struct Ext4Volume {
    Ext4Volume(const fs::path& image, const fs::path& where, const std::string& options = "");
    ~Ext4Volume();
    Ext4Volume(const Ext4Volume&) = delete;
    Ext4Volume& operator=(const Ext4Volume&) = delete;
    fs::path point;
    std::string why;
};

// An exFAT file system through FUSE, in a loop device made of a scratch image, mounted at
// `mount` for the life of this object; `why` tells why not, where that cannot be done here.
struct FuseExfat {
    explicit FuseExfat(const fs::path& scratch);
    ~FuseExfat();
    FuseExfat(const FuseExfat&) = delete;
    FuseExfat& operator=(const FuseExfat&) = delete;
    fs::path image;
    fs::path mount;
    std::string loop;
    std::string why;
};
