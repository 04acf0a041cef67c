// The Windows build's command line and console: wildcards expanded and raw command lines split
// as the runtime does, and the console's own files told by their identity.
#include "runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(Windows, WildcardsInArgumentsAreExpanded) {
    SKIP_UNLESS_WINDOWS("the start-up code of Windows programs expands wildcards");
    ScratchFolder scratch;
    write_file(scratch.path / "game.HED",
               le32(0) + le32(2) + name_field("\\f") + le32(0xFFFFFFFFU));
    write_file(scratch.path / "game.wad", "ok");
    fs::create_directory(scratch.path / "out");
    RunResult run = run_tool({"e", "gam?.HED", "out"}, scratch.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "- read header file game.hed\n- read wad file game.wad\n"
                       "- enter in folder out\n" +
                           TABLE_HEAD + " 00000000  00000002  f\n" + count_line(1));
    EXPECT_EQ(read_file(scratch.path / "out/f"), "ok");

    // A pattern that matches nothing reaches the tool as typed.
    run = run_tool({"l", "nomatch*.hed", "out"}, scratch.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "- read header file nomatch*.hed\n");

    // One that matches several files ends the run before anything is touched, whichever
    // argument it is; in quotation marks it is no pattern.
    write_file(scratch.path / "gamf.hed", le32(0xFFFFFFFFU));
    write_file(scratch.path / "gamf.wad", "");
    fs::remove(scratch.path / "out/f");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"e", "gam?.hed", "out"},
                                                 std::vector<std::string>{"e", "game.hed", "*"},
                                                 std::vector<std::string>{"g*", "x", "y"}}) {
        std::string pattern;
        for (const std::string& arg : args) {
            if (arg.find_first_of("*?") != std::string::npos) {
                pattern = arg;
            }
        }
        run = run_tool(args, scratch.path);
        EXPECT_EQ(run.status, 1) << pattern;
        EXPECT_EQ(run.out, "\nError: " + pattern + " matches more than one file\n\n") << pattern;
        EXPECT_EQ(after_banner(run.err), "") << pattern;
        EXPECT_TRUE(fs::is_empty(scratch.path / "out")) << pattern;
    }
    write_file(scratch.path / "g m1.hed", le32(0xFFFFFFFFU));
    write_file(scratch.path / "g m2.hed", le32(0xFFFFFFFFU));
    run = run_tool({"l", "g m?.hed", "out"}, scratch.path); // quoted, for the blank
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "- read header file g m?.hed\n");
    // A pattern with a folder part keeps it; one that only "." and ".." match matches nothing.
    fs::create_directory(scratch.path / "sub");
    fs::rename(scratch.path / "gamf.hed", scratch.path / "sub/gamf.hed");
    fs::rename(scratch.path / "gamf.wad", scratch.path / "sub/gamf.wad");
    run = run_tool({"l", "sub/gam?.hed", "out"}, scratch.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "- read header file sub/gamf.hed\n- read wad file sub/gamf.wad\n"
                       "- enter in folder out\n" +
                           TABLE_HEAD + count_line(0));
    run = run_tool({"l", "sub\\gamf.hed", "out\\"}, scratch.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "- read header file sub\\gamf.hed\n- read wad file sub\\gamf.wad\n"
                       "- enter in folder out\\\n" +
                           TABLE_HEAD + count_line(0));
    fs::create_directory(scratch.path / "empty");
    run = run_tool({"l", "game.hed", "empty\\*"}, scratch.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "- read header file game.hed\n- read wad file game.wad\n"
                       "- enter in folder empty\\*\n");
    // A quotation mark inside an argument reaches the tool as itself.
    run = run_tool({"l", "g\"m.hed", "out"}, scratch.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "- read header file g\"m.hed\n");
    // A pattern relative to another drive's folder keeps its drive: C: is the prefix's own.
    if (const char* prefix = std::getenv("WINEPREFIX"); prefix != nullptr) {
        const fs::path drive_c = fs::path(prefix) / "drive_c";
        write_file(drive_c / "wadpair-pat1.hed", le32(0xFFFFFFFFU));
        write_file(drive_c / "wadpair-pat1.wad", "");
        run = run_tool({"l", "C:wadpair-pat?.hed", "out"}, scratch.path);
        fs::remove(drive_c / "wadpair-pat1.hed");
        fs::remove(drive_c / "wadpair-pat1.wad");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "- read header file C:wadpair-pat1.hed\n- read wad file "
                           "C:wadpair-pat1.wad\n- enter in folder out\n" +
                               TABLE_HEAD + count_line(0));
    }
}

// Raw command lines as users type them, split by the runtime's rules; each names a header file
// that is not there, so the tool shows the name it read and ends.
TEST(Windows, RawCommandLinesAreSplitByTheRuntimesRules) {
    SKIP_UNLESS_WINDOWS("only Windows programs read a raw command line");
    if (tool_under_test.launcher.empty()) {
        GTEST_SKIP() << "no launcher to pass a raw command line with";
    }
    const struct {
        const char* line;
        const char* header; // the header file's name as the tool read it
    } cases[] = {
        {"l \"a b.hed\" out", "a b.hed"},
        {"l \"a\"\"b c.hed\" out", "a\"b c.hed"}, // "" inside quotation marks
        {"l a\\\\\\\"b.hed out", "a\\\"b.hed"},   // 2n + 1 backslashes, a literal mark
        {"l \"x\\\\\"y.hed out", "x\\y.hed"},     // 2n backslashes, then the mark closes
        {"l sub\\\\g.hed out", "sub\\\\g.hed"},   // backslashes before no mark
        {"l\t\"\"z.hed  out", "z.hed"},           // an empty quoted part, and a tab
    };
    ScratchFolder scratch;
    for (const auto& c : cases) {
        const RunResult run = run_raw(c.line, scratch.path);
        EXPECT_EQ(run.status, 1) << c.line;
        EXPECT_EQ(run.out, std::string("- read header file ") + c.header + "\n") << c.line;
    }
    // The program's own path, quoted for the blank in it, ends at its closing mark.
    const fs::path folder = scratch.path / "Program Files";
    fs::create_directory(folder);
    fs::copy_file(tool_under_test.command.back(), folder / "wadpair.exe");
    std::string program = "Z:" + (folder / "wadpair.exe").string();
    std::replace(program.begin(), program.end(), '/', '\\');
    RunResult run = run_raw("l \"a b.hed\" out", scratch.path, program);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "- read header file a b.hed\n");
    run = run_raw("", scratch.path, program);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, usage_text(program));
}

// An overlay whose lower layer lies on another file system numbers that layer's files with the
// top bit of a 64-bit index set. The file that standard output is appended to there, opened by
// the Unix shell (which under Wine tells its index alone), is still the tool's own: the entry
// at its name is refused, and the log keeps its lines.
TEST(Windows, AConsoleFileWithAWideIndexIsTheToolsOwn) {
    ScratchFolder scratch;
    SmallVolume lower(scratch.path / "lower", 16);
    SmallVolume upper(scratch.path / "upper", 16);
    if (!lower.mounted || !upper.mounted) {
        GTEST_SKIP() << lower.why << upper.why;
    }
    fs::create_directories(lower.point / "out");
    // In the line ends of the tool's own output, which the run appends to.
    write_file(lower.point / "out/log", tool_under_test.windows ? "old\r\n" : "old\n");
    fs::create_directories(upper.point / "up");
    fs::create_directories(upper.point / "work");
    const fs::path merged = scratch.path / "merged";
    fs::create_directory(merged);
    const std::string mount = "mount -t overlay overlay -o lowerdir=" + lower.point.string() +
                              ",upperdir=" + (upper.point / "up").string() +
                              ",workdir=" + (upper.point / "work").string() + ",xino=on '" +
                              merged.string() + "' 2>/dev/null";
    if (std::system(mount.c_str()) != 0) {
        GTEST_SKIP() << "cannot mount an overlay here";
    }
    struct stat status {};
    const bool wide =
        ::stat((merged / "out/log").c_str(), &status) == 0 && status.st_ino >> 32U != 0;
    if (wide) {
        write_file(merged / "game.hed", header_bytes({{0, 3, "\\log"}}));
        write_file(merged / "game.wad", "new");
        RunOptions options;
        options.out_file = merged / "out/log";
        options.append = true;
        const RunResult run = run_tool({"e", "game.hed", "out"}, merged, options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "old\n" + READ_OPENING +
                               " 00000000  00000003  log\n\nError: the entry "
                               "would overwrite the tool's own output\n\n");
        EXPECT_EQ(after_banner(run.err), "");
    }
    [[maybe_unused]] const int unmounted =
        std::system(("umount '" + merged.string() + "'").c_str());
    if (!wide) {
        GTEST_SKIP() << "the overlay gave its lower layer's files narrow indices";
    }
}

} // namespace
