// Helpers shared by the tests: scratch folders, files, archive fixtures and running the tool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// A fresh empty folder, removed with everything in it when the object goes.
struct ScratchFolder {
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    fs::path path;
};

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& bytes);

// Every file and folder below `root`, as sorted generic relative paths; folders end in '/'.
std::vector<std::string> tree_listing(const fs::path& root);

// One table entry as it is stored: the raw offset field, the size field and the name's bytes
// (the name field is the name, a zero byte and zero fill to a multiple of 4).
struct RawEntry {
    std::uint32_t offset;
    std::uint32_t size;
    std::string name;
};

std::string le32(std::uint32_t value);
std::string name_field(const std::string& name);
// A header file's bytes: the entries, then the end marker unless `end_marker` is false.
std::string header_bytes(const std::vector<RawEntry>& entries, bool end_marker = true);

// What a run of the tool left behind.
struct RunResult {
    int status = -1; // exit status, or 128 + signal number when a signal ended it
    std::string out; // standard output
    std::string err; // standard error
};

struct RunOptions {
    long file_size_limit = -1; // RLIMIT_FSIZE for the child, with SIGXFSZ ignored; -1: none
};

// Runs the tool's command (set by the test main from its arguments) with `args` in the folder
// `cwd`, standard input empty.
RunResult run_tool(const std::vector<std::string>& args, const fs::path& cwd,
                   const RunOptions& options = {});

// The program name the tool sees as argument 0 (for the usage text).
const std::string& tool_argv0();

// The banner's expected first line, checked exactly; the three credit lines are the tool's own.
inline const std::string BANNER_TITLE =
    "\nMORX HED/WAD files extractor/builder " WADPAIR_VERSION "\n";

// Checks that `err` begins with the banner (title, three credit lines, an empty line) and returns
// what follows it.
std::string after_banner(const std::string& err);

inline const std::string TABLE_HEAD =
    "\n offset    length    filename\n ============================\n";
