// The command line: banner, usage, commands, SEEKSZ and the header name.
#include "runner.hpp"

#include <gtest/gtest.h>

namespace {

// Compared with the whole of standard output, so a progress line printed before the refusal would
// fail the tests as well.
const std::string WRONG_COMMAND =
    "\nError: wrong command\n"
    "use e for extracting the files in a wad archive into folder\n"
    "use b for building a wad file using the files contained in folder\n\n";

// The upper bound is the largest signed 32-bit value, 2^31 - 1.
const std::string BAD_SEEKSZ = "\nError: SEEKSZ must be a number from 1 to 2147483647\n\n";

TEST(CommandLine, TooFewArgumentsPrintTheUsage) {
    ScratchFolder scratch;
    // None, one and two arguments, each short of the three a command takes. The first element
    // spells out its type because the loop deduces the list's type from it; the bare braces after
    // it convert to that.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"e"}, {"e", "game.hed"}}) {
        const RunResult run = run_tool(args, scratch.path);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, usage_text());
        EXPECT_EQ(after_banner(run.err), "");
    }
    EXPECT_TRUE(tree_listing(scratch.path).empty());
}

// The program's name reaches the usage text as text too, whatever control characters it holds.
TEST(CommandLine, TheUsageShowsTheProgramsNameAsText) {
    SKIP_ON_WINDOWS("the name is Wine's");
    // With a wrapper in front, exec -a would rename the wrapper and not the tool, so the usage
    // could not show the made-up name.
    if (tool_under_test.command.size() != 1) {
        GTEST_SKIP() << "the tool runs under " << tool_under_test.command.front();
    }
    ScratchFolder scratch;
    RunOptions options;
    // bash takes the word after its script as $0 and the next one, the tool, as $1; exec -a then
    // starts the tool with $0 as its name.
    options.tracer = {"bash", "-c", "exec -a \"$0\" \"$1\"", "wad\x1b]0;x\x07pair\xc2\x9b\xe9"};
    const RunResult run = run_tool({}, scratch.path, options);
    EXPECT_EQ(run.status, 1);
    std::string usage = usage_text();
    // ESC and BEL each become one '?'. So do the two bytes C2 9B together, being one control
    // character in UTF-8, while the lone E9 is no control and stays.
    usage.replace(usage.find(tool_argv0()), tool_argv0().size(), "wad?]0;x?pair?\xe9");
    EXPECT_EQ(run.out, usage);
}

TEST(CommandLine, UnknownCommandsAreRefusedBeforeAnyFileIsTouched) {
    ScratchFolder scratch;
    // "ex" and "build" begin with valid letters, so a check of the first letter alone would let
    // them through.
    for (const char* command : {"ex", "build", "x", "", "-e"}) {
        const RunResult run = run_tool({command, "game.hed", "missing"}, scratch.path);
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_EQ(run.out, WRONG_COMMAND) << command;
        EXPECT_EQ(after_banner(run.err), "") << command;
    }
    // A build begun by mistake would have left its header file here.
    EXPECT_TRUE(tree_listing(scratch.path).empty());
}

TEST(CommandLine, SeekSizeOutsideTheRangeIsRefusedBeforeTheCommand) {
    ScratchFolder scratch;
    // By its leading decimal digits 0x800 counts as 0, and 2147483648 is one past the limit.
    for (const char* seek_size : {"0", "-5", "0x800", "abc", "99999999999", "2147483648"}) {
        // Even a wrong command is not examined: the unit is read first.
        for (const char* command : {"e", "wrong"}) {
            // Arguments after it change nothing.
            for (const std::vector<std::string>& args :
                 {std::vector<std::string>{command, "game.hed", "out", seek_size},
                  {command, "game.hed", "out", seek_size, "extra"}}) {
                const RunResult run = run_tool(args, scratch.path);
                EXPECT_EQ(run.status, 1) << seek_size;
                EXPECT_EQ(run.out, BAD_SEEKSZ) << seek_size;
                EXPECT_EQ(after_banner(run.err), "") << seek_size;
            }
        }
    }
    EXPECT_TRUE(tree_listing(scratch.path).empty());
}

TEST(CommandLine, CommandLettersIgnoreCaseAndExtraArgumentsAreIgnored) {
    ScratchFolder scratch;
    // A header of this end mark alone lists no entries, so an empty wad is enough.
    write_file(scratch.path / "game.hed", le32(0xFFFFFFFFU));
    write_file(scratch.path / "game.wad", "");
    fs::create_directory(scratch.path / "out");
    const std::string listing = "- read header file game.hed\n- read wad file game.wad\n"
                                "- enter in folder out\n" +
                                TABLE_HEAD + "\n- 0 files extracted\n\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"E", "game.hed", "out"},
          {"l", "game.hed", "out"},
          {"L", "game.hed", "out", "4096abc", "extra", "more"}}) {
        const RunResult run = run_tool(args, scratch.path);
        EXPECT_EQ(run.status, 0) << args[0];
        EXPECT_EQ(run.out, listing) << args[0];
        EXPECT_EQ(after_banner(run.err), "") << args[0];
    }
}

TEST(CommandLine, TheArchiveArgumentNamesThePairInLowerCase) {
    ScratchFolder scratch;
    write_file(scratch.path / "game.hed", le32(0xFFFFFFFFU));
    write_file(scratch.path / "game.wad", "");
    fs::create_directory(scratch.path / "out");
    // Just game.hed and game.wad exist, so each spelling must lead to them: an ending of one to
    // three letters is replaced, and a name without a dot gets one added.
    for (const char* archive : {"game.HED", "game.WAD", "game", "game.wa", "game.x"}) {
        const RunResult run = run_tool({"l", archive, "out"}, scratch.path);
        EXPECT_EQ(run.status, 0) << archive;
        EXPECT_EQ(run.out, "- read header file game.hed\n- read wad file game.wad\n"
                           "- enter in folder out\n" +
                               TABLE_HEAD + "\n- 0 files extracted\n\n")
            << archive;
    }
}

} // namespace
