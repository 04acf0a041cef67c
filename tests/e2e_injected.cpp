// Failures that no ordinary file system gives on demand, injected by strace into one system call
// of a run: memory that runs out at each look at the file system while entries are listed or
// extracted, a folder that cannot be made on a read-only or full file system, a removal that is
// refused, and the kernel's resolution refused after it was granted once. A failure ends the run
// with its own reason and leaves what stood in the folder as it was; a refused resolution hands
// the path to the walk, and the run completes. (Races, where the folder changes under the tool,
// are in e2e_races.cpp.)
#include "runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sys/stat.h>

namespace {

#define SKIP_UNLESS_TRACEABLE()                                                                    \
    if (const std::string why = resolution_unavailable(WALK_RESOLUTION); !why.empty()) {           \
        GTEST_SKIP() << why;                                                                       \
    }

// Everything below `root`, links not followed, as sorted generic relative paths: a folder ends in
// '/', a link shows its text, a FIFO a '|', and a file its bytes and its number of names.
std::vector<std::string> snapshot(const fs::path& root) {
    std::vector<std::string> items;
    for (const fs::directory_entry& item : fs::recursive_directory_iterator(root)) {
        std::string line = item.path().lexically_relative(root).generic_string();
        const fs::file_status status = item.symlink_status();
        if (fs::is_symlink(status)) {
            line.append(" -> ").append(fs::read_symlink(item.path()).string());
        } else if (fs::is_directory(status)) {
            line += '/';
        } else if (fs::is_fifo(status)) {
            line += " |";
        } else {
            line.append(" = ")
                .append(read_file(item.path()))
                .append(" (")
                .append(std::to_string(fs::hard_link_count(item.path())))
                .append(")");
        }
        items.push_back(line);
    }
    std::sort(items.begin(), items.end());
    return items;
}

// The table line of an entry of 4 bytes at offset 0.
std::string line_of(const std::string& path) {
    return std::string(" 00000000  00000004  ").append(path).append("\n");
}

// What a case puts in the output folder before a run.
using Contents = std::function<void(const fs::path& out)>;

// An archive of one entry at `path`, 4 bytes, made afresh with `setup` for each run, and the
// file outside.txt beside the output folder.
std::unique_ptr<ArchivePair> made(const std::string& path, const Contents& setup) {
    auto pair = std::make_unique<ArchivePair>(std::vector<RawEntry>{{0, 4, "\\" + path}}, "DATA");
    write_file(pair->work() / "outside.txt", "keep");
    setup(pair->out());
    return pair;
}

// The call of an strace log that a fault is injected into: the first call of `call` whose line
// holds each of `needles`, after the first line of the log (of any call) that holds each of
// `after`, when that is given.
struct CallAt {
    std::string call;
    std::vector<std::string> needles;
    std::vector<std::string> after = {};
};

// Its number among the calls of its kind, counted from 1; 0 when the log has none such.
unsigned number_of(const std::string& log, const CallAt& at) {
    if (at.after.empty()) {
        return call_number(log, at.call, at.needles);
    }
    unsigned number = 0;
    bool past = false;
    for (const std::string& line : log_lines(log)) {
        const auto holds = [&line](const std::vector<std::string>& needles) {
            return std::all_of(needles.begin(), needles.end(), [&line](const std::string& needle) {
                return line.find(needle) != std::string::npos;
            });
        };
        if (line.rfind(at.call + "(", 0) == 0) {
            ++number;
            if (past && holds(at.needles)) {
                return number;
            }
        }
        past = past || holds(at.after);
    }
    return 0;
}

// The strace arguments for a run resolved by the walk (the kernel's call missing), or by the
// kernel as it lets the tool.
std::vector<std::string> resolved_by(bool walk) {
    if (walk) {
        return {"-e", "inject=openat2:error=ENOSYS"};
    }
    return {};
}

// Runs `command` on the pair that `start` makes, with `options` for it, the call `at` failing
// with `error`: a first run from the same start finds its number. The pair of the run is kept in
// *kept.
using Start = std::function<std::unique_ptr<ArchivePair>()>;
using OptionsFor = std::function<RunOptions(const ArchivePair&)>;
RunResult run_failing(const Start& start, const OptionsFor& options, const std::string& command,
                      bool walk, const CallAt& at, const char* error,
                      std::unique_ptr<ArchivePair>* kept) {
    // openat2 is traced in every run, as strace injects only into the calls it traces; openat
    // and newfstatat for the lines that a call is found after.
    std::string calls = at.call;
    calls.append(",openat2,openat,newfstatat");
    unsigned number = 0;
    {
        const std::unique_ptr<ArchivePair> dry = start();
        const fs::path log = dry->scratch.path / "trace";
        const RunResult run =
            dry->run(command, traced(log, calls, resolved_by(walk), options(*dry)));
        number = number_of(read_file(log), at);
        if (number == 0) {
            ADD_FAILURE() << "no such call:\n" << read_file(log) << run.out;
            return {};
        }
    }
    *kept = start();
    std::vector<std::string> more = resolved_by(walk);
    more.push_back("-e");
    more.push_back(std::string("inject=")
                       .append(at.call)
                       .append(":error=")
                       .append(error)
                       .append(":when=")
                       .append(std::to_string(number)));
    return (*kept)->run(command,
                        traced((*kept)->scratch.path / "trace", calls, more, options(**kept)));
}

// Folders a/b, with a file in b.
void folders_a_b(const fs::path& out) {
    fs::create_directories(out / "a/b");
    write_file(out / "a/b/keep", "keep");
}

// The folder d, and the link l to it.
void link_to_d(const fs::path& out) {
    fs::create_directory(out / "d");
    fs::create_directory_symlink("d", out / "l");
}

// A look at the file system that fails for want of memory, in a run of each command of
// `commands`, resolved by the walk or by the kernel; the entry `path` is made into an output
// folder filled by `setup`.
struct OutOfMemory {
    const char* what;
    const char* commands;
    bool walk;
    std::string path;
    Contents setup;
    CallAt at;
    std::vector<std::string> made = {}; // what the run made before the failure, in out
    const char* output_file = nullptr;  // standard output goes to out/<output_file>
    bool lined = true;                  // the entry's line came before the failure
};

// The run ends with status 1 and the reason, after the entry's line, and leaves the work folder
// as it was, but for what the case made.
void expect_out_of_memory(const OutOfMemory& c) {
    for (const char* command = c.commands; *command != '\0'; ++command) {
        const std::string what =
            std::string(c.what).append(", ").append(1, *command).append(c.walk ? ", walk" : "");
        std::vector<std::string> before;
        const auto start = [&] {
            std::unique_ptr<ArchivePair> pair = made(c.path, c.setup);
            before = snapshot(pair->work());
            return pair;
        };
        const auto options = [&c](const ArchivePair& pair) {
            RunOptions chosen;
            if (c.output_file != nullptr) {
                chosen.out_file = pair.out() / c.output_file;
            }
            return chosen;
        };
        std::unique_ptr<ArchivePair> pair;
        const RunResult run =
            run_failing(start, options, std::string(1, *command), c.walk, c.at, "ENOMEM", &pair);
        if (pair == nullptr) {
            ADD_FAILURE() << what;
            continue;
        }
        EXPECT_EQ(run.status, 1) << what;
        EXPECT_EQ(run.out, READ_OPENING + (c.lined ? line_of(c.path) : "")) << what;
        EXPECT_EQ(after_banner(run.err), "\nError: Cannot allocate memory\n") << what;
        std::vector<std::string> expected = before;
        for (const std::string& item : c.made) {
            expected.push_back("out/" + item);
        }
        std::vector<std::string> after = snapshot(pair->work());
        if (c.output_file != nullptr) {
            // The file standard output writes to holds the tool's lines alone, as run.out shows.
            const std::string own = "out/" + std::string(c.output_file) + " = ";
            const auto theirs = [&own](const std::string& item) { return item.rfind(own, 0) == 0; };
            expected.erase(std::remove_if(expected.begin(), expected.end(), theirs),
                           expected.end());
            after.erase(std::remove_if(after.begin(), after.end(), theirs), after.end());
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(after, expected) << what;
    }
}

void nothing(const fs::path&) {}

// A link l that reaches the folder e by climbing out of d.
void climbing_link(const fs::path& out) {
    fs::create_directory(out / "d");
    fs::create_directory(out / "e");
    fs::create_directory_symlink("d/../e", out / "l");
}

// Every look at the file system on the way to an entry's folder failing for want of memory: the
// run ends with that reason, in "l" as in "e" (listing lets a folder that cannot be made pass,
// but this is no such folder), and nothing changes. A link that the walk could not read is not
// taken for something else that is no link.
TEST(Injected, MemoryThatRunsOutOnTheWayToAnEntrysFolderEndsTheRun) {
    SKIP_ON_WINDOWS("the system calls are Linux's");
    SKIP_UNLESS_TRACEABLE();
    const OutOfMemory cases[] = {
        {"the output folder's opening",
         "le",
         false,
         "n\\f",
         nothing,
         {"openat", {"\".\"", "O_PATH"}},
         {},
         nullptr,
         false},
        {"the kernel's resolution of an entry's folders",
         "le",
         false,
         "a\\b\\f",
         folders_a_b,
         {"openat2", {"\"a/b\""}}},
        {"the walk's step into a folder",
         "le",
         true,
         "a\\b\\f",
         folders_a_b,
         {"openat", {"\"a\"", "O_PATH"}}},
        {"the walk's look at the folder it stepped into",
         "le",
         true,
         "a\\b\\f",
         folders_a_b,
         {"newfstatat", {"AT_EMPTY_PATH"}, {"openat(", "\"a\"", "O_PATH"}}},
        {"the walk's reading of a link", "le", true, "l\\f", link_to_d, {"readlinkat", {"\"l\""}}},
        {"the walk's climb of a ..", "le", true, "l\\f", climbing_link, {"openat", {"\"..\""}}},
        {"the walk's look at the folder it climbed to",
         "le",
         true,
         "l\\f",
         climbing_link,
         {"newfstatat", {"AT_EMPTY_PATH"}, {"openat(", "\"..\""}}},
        {"the making of a folder", "le", false, "n\\f", nothing, {"mkdirat", {"\"n\""}}},
        {"the opening of a folder just made",
         "e",
         false,
         "n\\f",
         nothing,
         {"openat", {"\"n\"", "O_PATH"}},
         {"n/"}},
    };
    for (const OutOfMemory& c : cases) {
        expect_out_of_memory(c);
    }
}

// Every look at what stands at an entry's name failing for want of memory: the run ends with
// that reason and leaves the item as it was. No such look is taken as an answer: not a link
// that could not be followed as one that leads nowhere (it may lead to a folder below, or to
// the file standard output writes to), not a link the walk could not read as one that leads
// out, not a file opened there that could not be examined as one that changed meanwhile.
TEST(Injected, MemoryThatRunsOutAtAnEntrysNameIsNoAnswer) {
    SKIP_ON_WINDOWS("the system calls are Linux's");
    SKIP_UNLESS_TRACEABLE();
    const auto file_f = [](const fs::path& out) { write_file(out / "f", "old"); };
    const OutOfMemory cases[] = {
        {"the making of a file", "e", false, "f", nothing, {"openat", {"\"f\"", "O_CREAT"}}},
        {"the look at a file just made",
         "e",
         false,
         "f",
         nothing,
         {"newfstatat", {"AT_EMPTY_PATH"}, {"openat(", "\"f\"", "O_CREAT"}},
         {"f =  (1)"}},
        {"the look at what stands there",
         "e",
         false,
         "f",
         file_f,
         {"newfstatat", {"\"f\"", "AT_SYMLINK_NOFOLLOW"}}},
        {"the opening of a file there",
         "e",
         false,
         "f",
         file_f,
         {"openat", {"\"f\"", "O_NONBLOCK"}}},
        {"the look at a file opened there",
         "e",
         false,
         "f",
         file_f,
         {"newfstatat", {"AT_EMPTY_PATH"}, {"openat(", "\"f\"", "O_NONBLOCK"}}},
        {"the look through a link to a folder below",
         "e",
         false,
         "l",
         link_to_d,
         {"newfstatat", {"\"l\"", "}, 0)"}}},
        {"the look through a link to the file standard output writes to",
         "e",
         false,
         "l.txt",
         [](const fs::path& out) { fs::create_symlink("log.txt", out / "l.txt"); },
         {"newfstatat", {"\"l.txt\"", "}, 0)"}},
         {},
         "log.txt"},
        {"the kernel's answer whether a link leads to a folder below",
         "e",
         false,
         "l",
         link_to_d,
         {"openat2", {"\"l\""}}},
        {"the walk's reading of a link to a folder below",
         "e",
         true,
         "l",
         link_to_d,
         {"readlinkat", {"\"l\""}}},
        {"the walk's step through a link to a folder below",
         "e",
         true,
         "l",
         link_to_d,
         {"openat", {"\"d\"", "O_PATH"}}},
    };
    for (const OutOfMemory& c : cases) {
        expect_out_of_memory(c);
    }
}

// A failure to make a folder or to replace what stands at an entry's name shows the system's own
// reason, with status 1, and leaves what stood there as it was: a folder on a read-only or full
// file system (listing lets it pass, as it makes no file there), and a rename refused, whatever
// stood at the name (nothing is then written through it, and the new file beside it is gone).
TEST(Injected, AFolderNotMadeOrANameNotReplacedShowsTheReason) {
    SKIP_ON_WINDOWS("the system calls are Linux's");
    SKIP_UNLESS_TRACEABLE();
    const auto folder_a = [](const fs::path& out) {
        fs::create_directory(out / "a");
        write_file(out / "a/keep", "keep");
    };
    const auto link_out = [](const fs::path& out) {
        fs::create_symlink("../outside.txt", out / "f");
    };
    const auto fifo = [](const fs::path& out) { ASSERT_EQ(mkfifo((out / "f").c_str(), 0600), 0); };
    const auto two_names = [](const fs::path& out) {
        write_file(out / "g", "old");
        fs::create_hard_link(out / "g", out / "f");
    };
    const CallAt mkdir_b{"mkdirat", {"\"b\""}};
    const CallAt rename_f{"renameat", {"\"f\""}};
    const CallAt statfs_f{"fstatfs", {}, {"\"f\""}};
    const auto plain_file = [](const fs::path& out) { write_file(out / "f", "old"); };
    const struct {
        const char* what;
        const char* command;
        std::string path;
        Contents setup;
        CallAt at;
        const char* error;
        std::string message; // empty: the run completes
    } cases[] = {
        {"a read-only file system", "e", "a\\b\\f", folder_a, mkdir_b, "EROFS",
         "Read-only file system"},
        {"a full file system", "e", "a\\b\\f", folder_a, mkdir_b, "ENOSPC",
         "No space left on device"},
        {"a read-only file system", "l", "a\\b\\f", folder_a, mkdir_b, "EROFS", ""},
        {"a full file system", "l", "a\\b\\f", folder_a, mkdir_b, "ENOSPC", ""},
        {"a link that leads out", "e", "f", link_out, rename_f, "EACCES", "Permission denied"},
        {"a link that leads out", "e", "f", link_out, rename_f, "EPERM", "Operation not permitted"},
        {"a FIFO", "e", "f", fifo, rename_f, "EACCES", "Permission denied"},
        {"a FIFO", "e", "f", fifo, rename_f, "EPERM", "Operation not permitted"},
        {"a file with another name", "e", "f", two_names, rename_f, "EACCES", "Permission denied"},
        {"a file with another name", "e", "f", two_names, rename_f, "EPERM",
         "Operation not permitted"},
        // Whether the file system's identities hold is asked of it, and no answer is no answer.
        {"a file", "e", "f", plain_file, statfs_f, "EIO", "Input/output error"},
        {"a link that leads out", "e", "f", link_out, statfs_f, "EIO", "Input/output error"},
    };
    for (const auto& c : cases) {
        const std::string what =
            std::string(c.what).append(", ").append(c.error).append(", ").append(c.command);
        std::vector<std::string> before;
        const auto start = [&] {
            std::unique_ptr<ArchivePair> pair = made(c.path, c.setup);
            before = snapshot(pair->work());
            return pair;
        };
        std::unique_ptr<ArchivePair> pair;
        const RunResult run = run_failing(
            start, [](const ArchivePair&) { return RunOptions{}; }, c.command, false, c.at, c.error,
            &pair);
        if (pair == nullptr) {
            ADD_FAILURE() << what;
            continue;
        }
        const bool completes = c.message.empty();
        EXPECT_EQ(run.status, completes ? 0 : 1) << what;
        EXPECT_EQ(run.out, READ_OPENING + line_of(c.path) + (completes ? count_line(1) : ""))
            << what;
        EXPECT_EQ(after_banner(run.err),
                  completes ? std::string() : std::string("\nError: ").append(c.message) + "\n")
            << what;
        EXPECT_EQ(snapshot(pair->work()), before) << what;
    }
}

// The number of lines of `log` that begin with the call `call`.
unsigned calls_of(const std::string& log, const std::string& call) {
    unsigned count = 0;
    for (std::size_t at = 0; at < log.size();) {
        if (log.compare(at, call.size() + 1, call + "(") == 0) {
            ++count;
        }
        const std::size_t end = log.find('\n', at);
        at = end == std::string::npos ? log.size() : end + 1;
    }
    return count;
}

// The kernel is asked once, at the start, whether it resolves below the output folder. When it
// said yes and refuses a later path as a sandbox would (EPERM, EOPNOTSUPP), that path is walked
// instead, and so is every path after it: the run completes with every file at its path, and the
// kernel is not asked again. Each entry's folder is a link, so that a path the walk takes is
// read link by link. No link climbs: the kernel answers EAGAIN for a path through ".." whenever
// a rename anywhere on the machine meets its lookup, and that retried call would shift the
// calls counted here.
TEST(Injected, AKernelThatRefusesAfterItsFirstAnswerHandsThePathsToTheWalk) {
    SKIP_ON_WINDOWS("the system calls are Linux's");
    SKIP_UNLESS_TRACEABLE();
    const std::vector<RawEntry> entries = {{0, 4, "\\l\\f"}, {1, 4, "\\m\\g"}};
    const std::string data = std::string("AAAA").append(2044, '\0').append("BBBB");
    const auto start = [&entries, &data] {
        auto pair = std::make_unique<ArchivePair>(entries, data);
        for (const char* folder : {"d", "e"}) {
            fs::create_directory(pair->out() / folder);
        }
        fs::create_directory_symlink("d", pair->out() / "l");
        fs::create_directory_symlink("e", pair->out() / "m");
        return pair;
    };
    // The second entry's call, as the kernel resolves it.
    std::string second;
    {
        const std::unique_ptr<ArchivePair> dry = start();
        const fs::path log = dry->scratch.path / "trace";
        ASSERT_EQ(dry->run("e", traced(log, "openat2")).status, 0);
        second = std::to_string(call_number(read_file(log), "openat2", {"\"m\""}));
        ASSERT_NE(second, "0") << read_file(log);
    }
    const struct {
        const char* what;
        std::string when;
        unsigned calls;           // of openat2, the question first
        std::vector<bool> walked; // each entry's folder, l and m
    } cases[] = {
        {"every call after the question", "2+", 2, {true, true}},
        {"the second entry's call", second, 3, {false, true}},
    };
    for (const auto& c : cases) {
        for (const char* error : {"EPERM", "EOPNOTSUPP"}) {
            const std::string what = std::string(c.what).append(", ").append(error);
            const std::unique_ptr<ArchivePair> pair = start();
            const fs::path log = pair->scratch.path / "trace";
            const RunResult run = pair->run("e", traced(log, "openat2,readlinkat",
                                                        {"-e", std::string("inject=openat2:error=")
                                                                   .append(error)
                                                                   .append(":when=")
                                                                   .append(c.when)}));
            EXPECT_EQ(run.status, 0) << what;
            EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000004  l\\f\n" +
                                   " 00000800  00000004  m\\g\n" + count_line(2))
                << what;
            EXPECT_EQ(after_banner(run.err), "") << what;
            EXPECT_EQ(snapshot(pair->out()),
                      (std::vector<std::string>{"d/", "d/f = AAAA (1)", "e/", "e/g = BBBB (1)",
                                                "l -> d", "m -> e"}))
                << what;
            const std::string calls = read_file(log);
            EXPECT_EQ(calls_of(calls, "openat2"), c.calls) << what << "\n" << calls;
            EXPECT_EQ(call_number(calls, "readlinkat", {"\"l\""}) != 0, c.walked[0]) << what << "\n"
                                                                                     << calls;
            EXPECT_EQ(call_number(calls, "readlinkat", {"\"m\""}) != 0, c.walked[1]) << what << "\n"
                                                                                     << calls;
        }
    }
}

} // namespace
