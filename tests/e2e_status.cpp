// Failures the world causes rather than the archive: the process's limits, console writes that
// fail, an archive that is also where the tool's output goes. Each ends with status 1 and the
// real reason, never with a signal or a count line.
#include "runner.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

const std::string OWN_OUTPUT = "\nError: the archive is also the tool's own output\n\n";

// What the tool wrote into a file of ours, with the line breaks of a Windows build's text mode
// read as plain ones.
std::string as_printed(const std::string& text) {
    if (!tool_under_test.windows) {
        return text;
    }
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\r\n") != 0) {
            plain += text[i];
        }
    }
    return plain;
}

// `game.hed out >> FILE`, for each file of the pair and each standard stream: the run ends at the
// file's opening, before any of its table or bytes is read, and nothing is extracted.
TEST(Status, AnArchiveFileThatIsAlsoTheToolsOutputIsRefusedAtItsOpening) {
    const std::string table = header_bytes({{0, 4, "\\a"}, {1, 200, "\\runs-past-the-end"}});
    const std::string data = std::string(2048, 'd');
    const struct {
        const char* command;
        const char* file;
        bool standard_output;
        std::string printed; // what standard output carries
    } cases[] = {
        {"e", "game.wad", true,
         "- read header file game.hed\n- read wad file game.wad\n" + OWN_OUTPUT},
        {"l", "game.hed", true, "- read header file game.hed\n" + OWN_OUTPUT},
        {"e", "game.hed", false, "- read header file game.hed\n" + OWN_OUTPUT},
        {"l", "game.wad", false,
         "- read header file game.hed\n- read wad file game.wad\n" + OWN_OUTPUT},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.command) + " >> " + c.file +
                                 (c.standard_output ? " (standard output)" : " (standard error)");
        const ArchivePair pair({}, data);
        write_file(pair.work() / "game.hed", table);
        const fs::path target = pair.work() / c.file;
        const std::string before = read_file(target);
        RunOptions options;
        options.append = true;
        (c.standard_output ? options.out_file : options.err_file) = target;
        const RunResult run = pair.run(c.command, options);
        EXPECT_EQ(run.status, 1) << what;
        if (c.standard_output) {
            EXPECT_EQ(read_file(target).substr(0, before.size()), before) << what;
            EXPECT_EQ(as_printed(read_file(target).substr(before.size())), c.printed) << what;
            EXPECT_EQ(after_banner(run.err), "") << what;
        } else {
            EXPECT_EQ(run.out, c.printed) << what;
            EXPECT_EQ(read_file(target).substr(0, before.size()), before) << what;
            EXPECT_EQ(after_banner(as_printed(read_file(target).substr(before.size()))), "")
                << what;
        }
        EXPECT_TRUE(fs::is_empty(pair.out())) << what;
    }
}

// A write to standard output that fails is told with its own reason, that of the first write to
// fail, whatever the calls after it left in errno, and the run, which went on with its work, ends
// with no count line.
TEST(Status, AFailedConsoleWriteIsReportedWithItsOwnReason) {
    SKIP_ON_WINDOWS("the system calls are Linux's");
    SKIP_UNLESS_RUN_DIRECTLY();
    if (const std::string why = resolution_unavailable(WALK_RESOLUTION); !why.empty()) {
        GTEST_SKIP() << why;
    }
    // One write that fails, the first entry's line (the sixth write; the first is the banner's):
    // the rest of the table follows, the count line does not.
    for (const char* command : {"e", "l"}) {
        const ArchivePair pair({{0, 1, "\\d\\a"}, {0, 1, "\\e\\b"}}, "x");
        const RunResult run = pair.run(command, traced(pair.scratch.path / "trace", "write",
                                                       {"-e", "inject=write:error=EIO:when=6"}));
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000001  e\\b\n") << command;
        EXPECT_EQ(after_banner(run.err), "\nError: Input/output error\n") << command;
    }

    // Standard output on a full device, so that every write to it fails with ENOSPC, but for
    // the last entry's line (the eighth write; the first is the banner's), which fails with EIO
    // instead; the files are there already, and replacing them leaves EEXIST in errno.
    RunOptions full;
    full.out_file = "/dev/full";
    for (const char* command : {"e", "l"}) {
        const ArchivePair pair({{0, 1, "\\d\\a"}, {0, 1, "\\e\\b"}, {0, 1, "\\f\\c"}}, "x");
        for (const char* name : {"d/a", "e/b", "f/c"}) {
            write_file(pair.out() / name, "old");
        }
        const RunResult run =
            pair.run(command, traced(pair.scratch.path / "trace", "write",
                                     {"-e", "inject=write:error=EIO:when=8"}, full));
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_EQ(after_banner(run.err), "\nError: No space left on device\n") << command;
        if (std::string(command) == "e") {
            for (const char* name : {"d/a", "e/b", "f/c"}) {
                EXPECT_EQ(read_file(pair.out() / name), "x") << name;
            }
        }
    }
    ScratchFolder scratch;
    write_file(scratch.path / "tree/a", "a");
    write_file(scratch.path / "tree/sub/b", "b");
    const RunResult build = run_tool({"b", "new.hed", "tree"}, scratch.path, full);
    EXPECT_EQ(build.status, 1);
    EXPECT_EQ(after_banner(build.err), "\nError: No space left on device\n");
}

// Standard output on a full device: every command ends with the reason of its first failed
// write, on every system, and no count line.
TEST(Status, StandardOutputOnAFullDeviceReportsItsReason) {
    RunOptions full;
    full.out_file = "/dev/full";
    for (const char* command : {"e", "l"}) {
        const ArchivePair pair({{0, 1, "\\d\\a"}}, "x");
        const RunResult run = pair.run(command, full);
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_EQ(after_banner(run.err), "\nError: No space left on device\n") << command;
    }
    ScratchFolder scratch;
    write_file(scratch.path / "tree/a", "a");
    const RunResult build = run_tool({"b", "new.hed", "tree"}, scratch.path, full);
    EXPECT_EQ(build.status, 1);
    EXPECT_EQ(after_banner(build.err), "\nError: No space left on device\n");
}

// Memory that runs out is reported like any other system failure, with status 1, not an abort.
TEST(Status, MemoryThatRunsOutIsReported) {
    SKIP_ON_WINDOWS("the address-space limit is the build machine's");
    SKIP_UNLESS_RUN_DIRECTLY();
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#endif
    // The names of the files made are kept for the run; 100,000 of them need far more than the
    // limit, which a listing of the same table stays well within.
    std::vector<RawEntry> entries;
    for (int i = 0; i < 100000; ++i) {
        char name[300];
        std::snprintf(name, sizeof name, "\\d%02d\\%0200d", i % 50, i);
        entries.push_back({0, 1, name});
    }
    const ArchivePair pair(entries, "x");
    RunOptions limited;
    limited.address_space_limit = 16L << 20;
    const RunResult listing = pair.run("l", limited);
    EXPECT_EQ(listing.status, 0);
    const RunResult run = pair.run("e", limited);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.find("files extracted"), std::string::npos);
    EXPECT_EQ(after_banner(run.err), "\nError: Cannot allocate memory\n");
}

} // namespace
