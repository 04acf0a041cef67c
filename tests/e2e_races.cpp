// Races: the tool paused at one system call by strace while the test changes the output folder
// under it, as another process could. Whatever changed, nothing is written through a FIFO or
// outside the folder.
#include "runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

#define SKIP_UNLESS_TRACEABLE()                                                                    \
    if (const std::string why = resolution_unavailable(WALK_RESOLUTION); !why.empty()) {           \
        GTEST_SKIP() << why;                                                                       \
    }

// Runs `pair`'s table through `command` under strace, pausing the tool for a second after the
// call of `call` whose line holds each of `needles` (found by a first run from the same start,
// made by `setup`), while `change` alters the output folder; it is told when the run is over.
using Change = std::function<void(const ArchivePair&, const std::atomic<bool>& over)>;
RunResult run_with_change(const std::function<std::unique_ptr<ArchivePair>()>& setup,
                          const std::string& call, const std::vector<std::string>& needles,
                          const std::vector<std::string>& more, const Change& change,
                          std::unique_ptr<ArchivePair>* kept) {
    unsigned number = 0;
    {
        const std::unique_ptr<ArchivePair> dry = setup();
        const fs::path log = dry->scratch.path / "trace";
        std::vector<std::string> args = more;
        const RunResult run = dry->run("e", traced(log, call + ",openat2", args));
        number = call_number(read_file(log), call, needles);
        if (number == 0) {
            ADD_FAILURE() << "no such call:\n" << read_file(log) << run.out;
            return {};
        }
    }
    *kept = setup();
    const ArchivePair& pair = **kept;
    std::vector<std::string> args = more;
    args.insert(args.end(),
                {"-e", "inject=" + call + ":delay_exit=1500000:when=" + std::to_string(number)});
    std::atomic<bool> over = false;
    std::thread changer([&pair, &change, &over] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        change(pair, over);
    });
    const RunResult run =
        pair.run("e", traced(pair.scratch.path / "trace", call + ",openat2", args));
    over = true;
    changer.join();
    return run;
}

// A file at an entry's name that becomes a FIFO between its examination and its opening is
// opened without waiting for a reader, and never written through: it is replaced.
TEST(Races, AFileThatBecomesAFifoIsNeverWaitedFor) {
    SKIP_ON_WINDOWS("the system calls are Linux's");
    SKIP_UNLESS_TRACEABLE();
    std::unique_ptr<ArchivePair> pair;
    const RunResult run = run_with_change(
        [] {
            auto made = std::make_unique<ArchivePair>(std::vector<RawEntry>{{0, 1, "\\f"}}, "x");
            write_file(made->out() / "f", "old");
            return made;
        },
        "newfstatat", {"\"f\"", "AT_SYMLINK_NOFOLLOW"}, {},
        [](const ArchivePair& changed, const std::atomic<bool>& over) {
            const fs::path fifo = changed.out() / "f";
            fs::remove(fifo);
            mkfifo(fifo.c_str(), 0600);
            // A tool that waits for a reader gets one after a while, so that it fails the case
            // instead of hanging the suite.
            for (int wait = 0; wait < 50 && !over; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (!over) {
                const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
                while (!over) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                close(reader);
            }
        },
        &pair);
    // What stands there is replaced by a new file beside it, never written through.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000001  f\n" + count_line(1));
    EXPECT_EQ(after_banner(run.err), "");
    ASSERT_EQ(fs::status(pair->out() / "f").type(), fs::file_type::regular);
    EXPECT_EQ(read_file(pair->out() / "f"), "x");
}

// A file the run made that another program removes before a later file of its folder is met
// (here one changed just before the run, and so as new as the run's own) is simply no longer
// there to be recognised: the run goes on.
TEST(Races, AFileOfTheRunsThatIsRemovedIsPassedBy) {
    SKIP_ON_WINDOWS("the system calls are Linux's");
    SKIP_UNLESS_TRACEABLE();
    std::unique_ptr<ArchivePair> pair;
    const RunResult run = run_with_change(
        [] {
            auto made = std::make_unique<ArchivePair>(
                std::vector<RawEntry>{{0, 1, "\\d\\a"}, {0, 1, "\\d\\b"}}, "x");
            write_file(made->out() / "d/b", "old");
            return made;
        },
        "openat", {"\"b\"", "O_CREAT"}, {},
        [](const ArchivePair& changed, const std::atomic<bool>& over) {
            // Once made, however slowly the tool got there: it is held at d\\b, after it.
            while (!over && !fs::exists(changed.out() / "d/a")) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            fs::remove(changed.out() / "d/a");
        },
        &pair);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000001  d\\a\n 00000000  00000001  d\\b\n" +
                           count_line(2));
    EXPECT_EQ(after_banner(run.err), "");
    EXPECT_FALSE(fs::exists(pair->out() / "d/a"));
    EXPECT_EQ(read_file(pair->out() / "d/b"), "x");
}

// A file the run made whose modification time another program sets far back (as a copy that
// keeps times would) still changed during the run: a later path that lands on it through a link
// is refused. (An empty entry, so that no copy after its making stamps it again.)
TEST(Races, AFileOfTheRunsWithItsTimeSetBackIsStillItsOwn) {
    SKIP_ON_WINDOWS("the system calls are Linux's");
    SKIP_UNLESS_TRACEABLE();
    std::unique_ptr<ArchivePair> pair;
    const RunResult run = run_with_change(
        [] {
            auto made = std::make_unique<ArchivePair>(
                std::vector<RawEntry>{{0, 0, "\\x\\f"}, {0, 1, "\\y\\f"}}, "x");
            fs::create_directory(made->out() / "x");
            fs::create_directory_symlink("x", made->out() / "y");
            return made;
        },
        "openat", {"\"f\"", "O_CREAT"}, {},
        [](const ArchivePair& changed, const std::atomic<bool>& over) {
            while (!over && !fs::exists(changed.out() / "x/f")) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            std::error_code ignored;
            fs::last_write_time(changed.out() / "x/f",
                                fs::file_time_type::clock::now() - std::chrono::hours(24 * 3650),
                                ignored);
        },
        &pair);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, READ_OPENING +
                           " 00000000  00000000  x\\f\n 00000000  00000001  y\\f\n\nError: the "
                           "path y\\f lands on x\\f, which this run already extracted\n\n");
    EXPECT_EQ(read_file(pair->out() / "x/f"), "");
}

// A folder renamed away while the walk stands below it makes the walk go down again from the
// output folder by the names it took, never following a link that took a name's place.
TEST(Races, TheWalkGoesDownAgainWithoutFollowingLinks) {
    SKIP_ON_WINDOWS("the system calls are Linux's");
    SKIP_UNLESS_TRACEABLE();
    std::unique_ptr<ArchivePair> pair;
    const RunResult run = run_with_change(
        [] {
            auto made = std::make_unique<ArchivePair>(std::vector<RawEntry>{{0, 1, "\\l\\f"}}, "x");
            fs::create_directories(made->out() / "x/y");
            fs::create_directories(made->out() / "x/sub");
            fs::create_directories(made->scratch.path / "outside/sub");
            fs::create_directory_symlink("x/y/../sub", made->out() / "l");
            return made;
        },
        "openat", {"\"y\"", "O_PATH"}, {"-e", "inject=openat2:error=ENOSYS"},
        [](const ArchivePair& changed, const std::atomic<bool>&) {
            fs::rename(changed.out() / "x/y", changed.out() / "y2");
            fs::rename(changed.out() / "x", changed.out() / "x.old");
            fs::create_directory_symlink("../../outside", changed.out() / "x");
        },
        &pair);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000001  l\\f\n");
    EXPECT_EQ(after_banner(run.err), "\nError: Not a directory\n");
    EXPECT_TRUE(fs::is_empty(pair->scratch.path / "outside/sub"));
}

// A folder this run has just made, swapped for a link that leads out before the tool opens it,
// is a path that leads out of the folder, however the tool resolves paths; nothing is written
// outside.
TEST(Races, AFolderJustMadeThatBecomesALinkOutIsAPathThatLeadsOut) {
    SKIP_ON_WINDOWS("the system calls are Linux's");
    SKIP_UNLESS_TRACEABLE();
    for (const std::vector<std::string>& more :
         {std::vector<std::string>{}, {"-e", "inject=openat2:error=ENOSYS"}}) {
        const std::string what = more.empty() ? "kernel" : "walk";
        std::unique_ptr<ArchivePair> pair;
        const RunResult run = run_with_change(
            [] {
                auto made =
                    std::make_unique<ArchivePair>(std::vector<RawEntry>{{0, 1, "\\d\\f"}}, "x");
                fs::create_directory(made->scratch.path / "outside");
                return made;
            },
            "mkdirat", {"\"d\""}, more,
            [](const ArchivePair& changed, const std::atomic<bool>&) {
                fs::remove(changed.out() / "d");
                fs::create_directory_symlink(changed.scratch.path / "outside", changed.out() / "d");
            },
            &pair);
        EXPECT_EQ(run.status, 1) << what;
        EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000001  d\\f\n" +
                               "\nError: the path d\\f leads out of the folder through a "
                               "symbolic link\n\n")
            << what;
        EXPECT_EQ(after_banner(run.err), "") << what;
        EXPECT_TRUE(fs::is_empty(pair->scratch.path / "outside")) << what;
    }
}

// Between the look at what stands at an entry's name (a link, a FIFO, a file with another name)
// and the rename that puts the entry's new file there, a hard link to a file outside put at the
// name is never written through: the rename takes the name from it, and the outside file keeps
// its bytes.
TEST(Races, ANameTakenAgainBeforeItsNewFileTakesItIsNeverWrittenThrough) {
    SKIP_ON_WINDOWS("the system calls are Linux's");
    SKIP_UNLESS_TRACEABLE();
    const struct {
        const char* what;
        std::function<void(const fs::path& out)> setup;
    } cases[] = {
        {"a link",
         [](const fs::path& out) {
             write_file(out / "g", "old");
             fs::create_symlink("g", out / "f");
         }},
        {"a FIFO", [](const fs::path& out) { ASSERT_EQ(mkfifo((out / "f").c_str(), 0600), 0); }},
        {"a file with another name",
         [](const fs::path& out) {
             write_file(out / "g", "old");
             fs::create_hard_link(out / "g", out / "f");
         }},
    };
    for (const auto& c : cases) {
        std::unique_ptr<ArchivePair> pair;
        const RunResult run = run_with_change(
            [&c] {
                auto made =
                    std::make_unique<ArchivePair>(std::vector<RawEntry>{{0, 1, "\\f"}}, "x");
                write_file(made->work() / "outside.txt", "keep");
                c.setup(made->out());
                return made;
            },
            "openat", {"\".wadpair-", "O_CREAT"}, {},
            [](const ArchivePair& changed, const std::atomic<bool>&) {
                // While the tool is paused after making its new file beside the name.
                const fs::path name = changed.out() / "f";
                fs::remove(name);
                fs::create_hard_link(changed.work() / "outside.txt", name);
            },
            &pair);
        ASSERT_NE(pair, nullptr) << c.what;
        EXPECT_EQ(run.status, 0) << c.what;
        EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000001  f\n" + count_line(1)) << c.what;
        EXPECT_EQ(read_file(pair->out() / "f"), "x") << c.what;
        EXPECT_EQ(read_file(pair->work() / "outside.txt"), "keep") << c.what;
        EXPECT_EQ(fs::hard_link_count(pair->work() / "outside.txt"), 1U) << c.what;
    }
}

} // namespace
