/*
 * Prepares folders, files and table bytes for the tests, and runs the tool as a child process
 * whose two output streams are caught in scratch files. run_tool puts its arguments after the
 * words of the shared tool_command, waits for the child and reads both files back with read_file;
 * after_banner can then strip the opening from the standard error text. tool_command must hold at
 * least one word before run_tool or tool_argv0 is called. Several failures are recorded with gtest
 * and not thrown, so the caller carries on with an empty or default result.
 */
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

std::vector<std::string> tool_command; // filled by the test main

ScratchFolder::ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "wadpair-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so pattern holds the real folder name
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path = pattern;
}

ScratchFolder::~ScratchFolder() {
    // With an error_code the filesystem calls report failure through it; an exception leaving a
    // destructor would end the test process.
    std::error_code ignored;
    // Tests may leave read-only folders behind; make everything writable before removing it.
    for (auto it = fs::recursive_directory_iterator(path, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Rights are added before the iterator moves on, because the next increment is what opens
        // this folder.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path, ignored);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::vector<std::string> tree_listing(const fs::path& root) {
    std::vector<std::string> items;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(item.path(), root).generic_string();
        if (item.is_directory()) {
            name += '/';
        }
        items.push_back(name);
    }
    // Directory iteration has no fixed order. With the slash already added, a folder "a/" sorts
    // ahead of its own "a/b".
    std::sort(items.begin(), items.end());
    return items;
}

std::string le32(std::uint32_t value) {
    std::string bytes;
    // Lowest byte first: 0x12345678 gives the bytes 78 56 34 12.
    for (int shift = 0; shift < 32; shift += 8) {
        bytes += static_cast<char>((value >> shift) & 0xFFU);
    }
    return bytes;
}

std::string name_field(const std::string& name) {
    std::string field = name;
    // The zero goes in before the filling, so a name of 4 bytes grows to 5 and then 8, while one
    // of 3 stops at 4.
    field += '\0';
    while (field.size() % 4 != 0) {
        field += '\0';
    }
    return field;
}

std::string header_bytes(const std::vector<RawEntry>& entries, bool end_marker) {
    std::string bytes;
    for (const RawEntry& entry : entries) {
        bytes += le32(entry.offset) + le32(entry.size) + name_field(entry.name);
    }
    if (end_marker) {
        bytes += le32(0xFFFFFFFFU);
    }
    return bytes;
}

const std::string& tool_argv0() {
    return tool_command.back();
}

RunResult run_tool(const std::vector<std::string>& args, const fs::path& cwd,
                   const RunOptions& options) {
    ScratchFolder capture;
    const fs::path out_path = capture.path / "stdout";
    const fs::path err_path = capture.path / "stderr";

    std::vector<std::string> words = tool_command;
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change from here until execvp.
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) {
            // _exit skips the exit handlers and unflushed stdio buffers copied from the test
            // process.
            _exit(127);
        }
        // The limit and the ignored signal both survive exec. The limit also covers the files that
        // catch standard output and error, and 0 counts as a limit.
        if (options.file_size_limit >= 0) {
            std::signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
            const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                               static_cast<rlim_t>(options.file_size_limit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                _exit(127);
            }
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    RunResult result;
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "cannot run the tool";
        return result;
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

std::string after_banner(const std::string& err) {
    if (err.compare(0, BANNER_TITLE.size(), BANNER_TITLE) != 0) {
        ADD_FAILURE() << "standard error does not begin with the banner:\n" << err;
        return err;
    }
    std::size_t at = BANNER_TITLE.size();
    for (int line = 0; line < 3; ++line) {
        const std::size_t end = err.find('\n', at);
        if (end == std::string::npos || end == at) {
            ADD_FAILURE() << "the banner lacks its three credit lines:\n" << err;
            return err;
        }
        at = end + 1;
    }
    // at may equal err.size() here; compare then sees an empty string and reports a mismatch.
    if (err.compare(at, 1, "\n") != 0) {
        ADD_FAILURE() << "the banner does not end with an empty line:\n" << err;
        return err;
    }
    return err.substr(at + 1);
}
