// The build's walk and what it reads: a file rewritten while it is read is refused, no depth
// crashes the walk, and a link back up ends it; and runs that can report nothing true fail:
// a listing of a name that no file could have, a banner that cannot get out.
#include "runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

#define SKIP_UNLESS_TRACEABLE()                                                                    \
    if (const std::string why = resolution_unavailable(WALK_RESOLUTION); !why.empty()) {           \
        GTEST_SKIP() << why;                                                                       \
    }

// The number of copy_file_range on x86_64, the call that the build copies a large file with.
const std::vector<long> COPY_CALLS = {326};

// A file rewritten in place while the build copies it, to the same size, is refused by its
// times: the archive would hold a torn file. So is one whose time of modification the writer set
// back as it was: its time of change tells.
TEST(Walk, AFileRewrittenWhileItIsReadIsRefused) {
    SKIP_ON_WINDOWS("the call held is Linux's");
    SKIP_UNLESS_TRACEABLE();
    for (const bool set_back : {false, true}) {
        ScratchFolder scratch;
        const fs::path file = scratch.path / "tree/big.bin";
        write_file(file, std::string(200000, 'o'));
        struct stat before {};
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        std::atomic<bool> over = false;
        bool rewritten = false;
        std::thread writer([&] {
            while (!over && !held_in_call(file, COPY_CALLS)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!over) {
                const int fd = open(file.c_str(), O_WRONLY);
                const std::string fresh(200000, 'n');
                rewritten = fd >= 0 && write(fd, fresh.data(), fresh.size()) ==
                                           static_cast<ssize_t>(fresh.size());
                const timespec times[2] = {before.st_atim, before.st_mtim};
                rewritten = rewritten && (!set_back || futimens(fd, times) == 0);
                close(fd);
            }
        });
        const RunResult run =
            run_tool({"b", "game.hed", "tree"}, scratch.path,
                     traced("/dev/null", "copy_file_range",
                            {"-e", "inject=copy_file_range:delay_enter=2000000:when=1"}));
        over = true;
        writer.join();
        ASSERT_TRUE(rewritten) << "the build was never held at its copy";
        EXPECT_EQ(run.status, 1) << set_back;
        EXPECT_EQ(run.out, "- write header file game.hed\n- write wad file game.wad\n"
                           "- enter in folder tree\n" +
                               TABLE_HEAD + " 00000000  00030d40  big.bin\n" +
                               "\nError: big.bin changed while it was read\n\n")
            << set_back;
    }
}

// The walk keeps its folders in a stack of its own: a chain of 3,000 folders builds with a stack
// of 1 MiB, where a walk one call deep per folder ran out of it.
TEST(Walk, NoDepthCrashesTheWalk) {
    SKIP_ON_WINDOWS("the stack limit is set by the POSIX harness");
    ScratchFolder scratch;
    write_file(scratch.path / "tree/top.txt", "top");
    make_folder_chain(scratch.path / "tree", "d", 3000);
    RunOptions small_stack;
    small_stack.stack_limit = 1 << 20;
    const RunResult run = run_tool({"b", "game.hed", "tree"}, scratch.path, small_stack);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "- write header file game.hed\n- write wad file game.wad\n"
                       "- enter in folder tree\n" +
                           TABLE_HEAD + " 00000000  00000003  top.txt\n" + count_line(1));
    EXPECT_EQ(read_file(scratch.path / "game.hed"), header_bytes({{0, 3, "\\top.txt"}}));
}

// A header that is an endless run of zeros holds, first, an entry whose name cleans to nothing:
// listing ends there, after its line, as extraction does, instead of listing it for ever.
TEST(Walk, AnEndlessHeaderEndsAtItsFirstEntry) {
    SKIP_ON_WINDOWS("the device is the build machine's");
    for (const char* command : {"l", "e"}) {
        ScratchFolder scratch;
        fs::create_symlink("/dev/zero", scratch.path / "game.hed");
        write_file(scratch.path / "game.wad", "");
        fs::create_directory(scratch.path / "out");
        const RunResult run = run_tool({command, "game.hed", "out"}, scratch.path);
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000000  \n") << command;
        EXPECT_EQ(after_banner(run.err), "\nError: No such file or directory\n") << command;
        EXPECT_TRUE(fs::is_empty(scratch.path / "out")) << command;
    }
}

// A banner that cannot be written (standard error on a full device) fails the run, with its
// reason on standard output and no count line, as a report that cannot reach standard output
// does.
TEST(Walk, ABannerThatCannotBeWrittenFailsTheRun) {
    const ArchivePair pair({{0, 2, "\\f"}}, "ok");
    RunOptions full;
    full.err_file = "/dev/full";
    for (const char* command : {"l", "e"}) {
        const RunResult run = pair.run(command, full);
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000002  f\n" +
                               "\nError: standard error could not be written: No space left on "
                               "device\n\n")
            << command;
    }
}

// A descriptor limit so low that no letting go of kept folders can help ends the run with that
// reason, however the entries' folders lie; at 8 a run makes its folders and files, and makes
// them again over what the first left.
TEST(Walk, TooFewDescriptorsEndTheRunWithTheirReason) {
    SKIP_ON_WINDOWS("the limit is set by the POSIX harness");
    SKIP_UNLESS_RUN_DIRECTLY();
    const std::vector<RawEntry> entries = {{0, 2, "\\a\\b\\f"}, {0, 2, "\\a\\c\\g"}};
    const std::string lines =
        READ_OPENING + " 00000000  00000002  a\\b\\f\n 00000000  00000002  a\\c\\g\n";
    for (const long limit : {5L, 6L, 7L}) {
        const ArchivePair pair(entries, "ok");
        RunOptions options;
        options.descriptor_limit = limit;
        const RunResult run = pair.run("e", options);
        EXPECT_EQ(run.status, 1) << limit;
        EXPECT_EQ(after_banner(run.err), "\nError: Too many open files\n") << limit;
    }
    const ArchivePair pair(entries, "ok");
    RunOptions options;
    options.descriptor_limit = 8;
    for (int round = 0; round < 2; ++round) {
        const RunResult run = pair.run("e", options);
        EXPECT_EQ(run.status, 0) << round;
        EXPECT_EQ(run.out, lines + count_line(2)) << round;
    }
}

// The largest file an entry holds, 0xFFFFFFFF bytes, is built (its line printed; the limit on
// file sizes then stops the copy); one byte more is refused before its line.
TEST(Walk, TheLargestFileAnEntryHoldsIsBuilt) {
    SKIP_ON_WINDOWS("the file-size limit is set by the POSIX harness");
    for (const std::uint64_t size : {0xFFFFFFFFULL, 0x100000000ULL}) {
        ScratchFolder scratch;
        fs::create_directory(scratch.path / "tree");
        { std::ofstream sparse(scratch.path / "tree/big", std::ios::binary); }
        fs::resize_file(scratch.path / "tree/big", size);
        RunOptions limited;
        limited.file_size_limit = 1 << 20;
        const RunResult run = run_tool({"b", "game.hed", "tree"}, scratch.path, limited);
        const std::string opening = "- write header file game.hed\n- write wad file game.wad\n"
                                    "- enter in folder tree\n" +
                                    TABLE_HEAD;
        EXPECT_EQ(run.status, 1) << size;
        if (size == 0xFFFFFFFFULL) {
            EXPECT_EQ(run.out, opening + " 00000000  ffffffff  big\n") << size;
            EXPECT_EQ(after_banner(run.err), "\nError: File too large\n") << size;
        } else {
            EXPECT_EQ(run.out, opening + "\nError: big is 4 GiB or larger, too big for a wad "
                                         "archive\n\n")
                << size;
        }
    }
}

// A folder that the user may not read, deeper in the tree, ends the build with that reason: its
// files are never left out without a word.
TEST(Walk, AFolderThatMayNotBeReadDeeperInTheTreeEndsTheBuild) {
    SKIP_ON_WINDOWS("permissions are the POSIX harness's");
    SKIP_UNLESS_PERMISSIONS_HOLD();
    ScratchFolder scratch;
    write_file(scratch.path / "tree/a", "a");
    write_file(scratch.path / "tree/b/c/hidden", "h");
    fs::permissions(scratch.path / "tree/b/c",
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    RunOptions options;
    options.unprivileged = true;
    const RunResult run = run_tool({"b", "game.hed", "tree"}, scratch.path, options);
    fs::permissions(scratch.path / "tree/b/c", fs::perms::owner_all);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "- write header file game.hed\n- write wad file game.wad\n"
                       "- enter in folder tree\n" +
                           TABLE_HEAD + " 00000000  00000001  a\n");
    EXPECT_EQ(after_banner(run.err), "\nError: Permission denied\n");
}

// A folder that the walk let go (it holds 32 at most) is opened again by its name when the walk
// needs it again, and must be the folder it was: tree/a, replaced by another folder while the walk
// copies a file 40 folders below it, ends the build when the walk comes back for a/e, and nothing
// of the new folder is archived.
TEST(Walk, AFolderLetGoMustBeTheSameWhenItIsOpenedAgain) {
    SKIP_ON_WINDOWS("the call held is Linux's");
    SKIP_UNLESS_TRACEABLE();
    ScratchFolder scratch;
    fs::path deep = scratch.path / "tree/a";
    std::string stored = "a";
    for (int i = 0; i < 40; ++i) {
        const std::string name = std::string("d").append(std::to_string(10 + i));
        deep /= name;
        stored.append("\\").append(name);
    }
    write_file(deep / "f", std::string(100000, 'f'));
    write_file(scratch.path / "tree/a/e/g", "g");
    std::atomic<bool> over = false;
    bool replaced = false;
    std::thread replacer([&] {
        while (!over && !held_in_call(deep / "f", COPY_CALLS)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!over) {
            fs::rename(scratch.path / "tree/a", scratch.path / "old");
            write_file(scratch.path / "tree/a/e/g", "new");
            replaced = true;
        }
    });
    const RunResult run =
        run_tool({"b", "game.hed", "tree"}, scratch.path,
                 traced("/dev/null", "copy_file_range",
                        {"-e", "inject=copy_file_range:delay_enter=2000000:when=1"}));
    over = true;
    replacer.join();
    ASSERT_TRUE(replaced) << "the build was never held at its copy";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "- write header file game.hed\n- write wad file game.wad\n"
                       "- enter in folder tree\n" +
                           TABLE_HEAD + " 00000000  000186a0  " + stored + "\\f\n" +
                           "\nError: a changed while it was read\n\n");
}

// A status call of an item in the tree that fails ends the build with its own reason: the
// folder was never read, so it cannot have changed while it was. So does a listing that fails:
// the build never passes for an empty tree.
TEST(Walk, AFailedLookAtAnItemEndsTheBuildWithItsReason) {
    SKIP_ON_WINDOWS("the system calls are Linux's");
    SKIP_UNLESS_TRACEABLE();
    ScratchFolder scratch;
    write_file(scratch.path / "tree/a", "a");
    write_file(scratch.path / "tree/sub/f", "f");
    const fs::path log = scratch.path / "trace";
    ASSERT_EQ(run_tool({"b", "dry.hed", "tree"}, scratch.path, traced(log, "newfstatat")).status,
              0);
    const unsigned number = call_number(read_file(log), "newfstatat", {"\"sub\""});
    ASSERT_NE(number, 0U) << read_file(log);
    for (const std::string& call : {"newfstatat:error=EIO:when=" + std::to_string(number),
                                    std::string("getdents64:error=EIO:when=1")}) {
        fs::remove(scratch.path / "game.hed");
        fs::remove(scratch.path / "game.wad");
        const RunResult run =
            run_tool({"b", "game.hed", "tree"}, scratch.path,
                     traced("/dev/null", call.substr(0, call.find(':')), {"-e", "inject=" + call}));
        EXPECT_EQ(run.status, 1) << call;
        EXPECT_EQ(run.out, "- write header file game.hed\n- write wad file game.wad\n"
                           "- enter in folder tree\n" +
                               TABLE_HEAD)
            << call;
        EXPECT_EQ(after_banner(run.err), "\nError: Input/output error\n") << call;
    }
}

// Listing folders holds no descriptor of any once its items are read: 60 folders, each with a
// file, build at ulimit -n 12. A folder reached through a link and let go is opened again through
// the link: a chain of 40 below a link, with a folder beside it, builds whole.
TEST(Walk, FoldersListedAndLetGoHoldFewDescriptors) {
    SKIP_ON_WINDOWS("the limit is set by the POSIX harness");
    SKIP_UNLESS_RUN_DIRECTLY();
    ScratchFolder scratch;
    std::string lines;
    for (int i = 0; i < 60; ++i) {
        const std::string name = std::string("f").append(std::to_string(10 + i));
        write_file(scratch.path / "wide" / name / "x", "x");
        char line[32];
        std::snprintf(line, sizeof line, " %08x  00000001  ", 2048 * i);
        lines.append(line).append(name).append("\\x\n");
    }
    fs::path deep = scratch.path / "real";
    std::string stored = "l";
    for (int i = 0; i < 40; ++i) {
        const std::string name = std::string("d").append(std::to_string(10 + i));
        deep /= name;
        stored.append("\\").append(name);
    }
    write_file(deep / "f", "f");
    write_file(scratch.path / "real/e/g", "g");
    fs::create_directory(scratch.path / "linked");
    fs::create_directory_symlink("../real", scratch.path / "linked/l");
    RunOptions options;
    options.descriptor_limit = 12;
    const RunResult wide = run_tool({"b", "wide.hed", "wide"}, scratch.path, options);
    EXPECT_EQ(wide.status, 0) << wide.err;
    EXPECT_EQ(wide.out, "- write header file wide.hed\n- write wad file wide.wad\n"
                        "- enter in folder wide\n" +
                            TABLE_HEAD + lines + count_line(60));
    const RunResult linked = run_tool({"b", "linked.hed", "linked"}, scratch.path);
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(linked.out, "- write header file linked.hed\n- write wad file linked.wad\n"
                          "- enter in folder linked\n" +
                              TABLE_HEAD + " 00000000  00000001  " + stored + "\\f\n" +
                              " 00000800  00000001  l\\e\\g\n" + count_line(2));
}

} // namespace
