// Reading: every failure ends with status 1, its message and no count line.
#include "runner.hpp"

#include <gtest/gtest.h>

namespace {

const std::string NO_SUCH_FILE = "\nError: No such file or directory\n";

struct Expected {
    int status;
    std::string out;
    std::string err; // after the banner
};

void expect_run(const RunResult& run, const Expected& expected, const std::string& what = {}) {
    EXPECT_EQ(run.status, expected.status) << what;
    EXPECT_EQ(run.out, expected.out) << what;
    EXPECT_EQ(after_banner(run.err), expected.err) << what;
}

TEST(ReadFailures, MissingHeaderDataFileOrFolder) {
    ScratchFolder scratch;
    RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
    expect_run(run, {1, "- read header file game.hed\n", NO_SUCH_FILE}, "no header file");

    write_file(scratch.path / "game.hed", le32(0xFFFFFFFFU));
    run = run_tool({"l", "game.hed", "out"}, scratch.path);
    expect_run(run, {1, "- read header file game.hed\n- read wad file game.wad\n", NO_SUCH_FILE},
               "no data file");

    write_file(scratch.path / "game.wad", "");
    const std::string opened = "- read header file game.hed\n- read wad file game.wad\n"
                               "- enter in folder out\n";
    run = run_tool({"e", "game.hed", "out"}, scratch.path);
    expect_run(run, {1, opened, NO_SUCH_FILE}, "no output folder");
    run = run_tool({"e", "game.hed", "missing/out"}, scratch.path);
    expect_run(run,
               {1,
                "- read header file game.hed\n- read wad file game.wad\n"
                "- enter in folder missing/out\n",
                NO_SUCH_FILE},
               "no folder above the output folder");

    write_file(scratch.path / "out", "a file, not a folder");
    run = run_tool({"e", "game.hed", "out"}, scratch.path);
    expect_run(run, {1, opened, not_a_folder_error(true)}, "output folder is a file");
}

// Either file of the pair may not be a folder: the run ends as it opens it, for listing as for
// extraction.
TEST(ReadFailures, AFolderInPlaceOfAnArchiveFile) {
    const std::string header = "- read header file game.hed\n";
    for (const char* command : {"l", "e"}) {
        ScratchFolder scratch;
        fs::create_directory(scratch.path / "out");
        fs::create_directory(scratch.path / "game.hed");
        RunResult run = run_tool({command, "game.hed", "out"}, scratch.path);
        expect_run(run, {1, header, "\nError: Is a directory\n"}, std::string(command) + " header");

        fs::remove(scratch.path / "game.hed");
        write_file(scratch.path / "game.hed", header_bytes({{0, 1, "\\a"}}));
        fs::create_directory(scratch.path / "game.wad");
        run = run_tool({command, "game.hed", "out"}, scratch.path);
        expect_run(run, {1, header + "- read wad file game.wad\n", "\nError: Is a directory\n"},
                   std::string(command) + " data");
        EXPECT_TRUE(fs::is_empty(scratch.path / "out")) << command;
    }
}

// A header file that ends inside an offset or a size field, at each entry position.
TEST(ReadFailures, HeaderEndingInsideAFixedField) {
    const std::string first = le32(0) + le32(1) + name_field("\\a");
    const std::string second = le32(1) + le32(1) + name_field("\\b");
    const std::string line_a = " 00000000  00000001  a\n";
    const std::string line_b = " 00000800  00000001  b\n";
    const struct {
        const char* what;
        std::string header;
        std::string lines;
    } cases[] = {
        {"empty header file", "", ""},
        {"inside the first offset", first.substr(0, 2), ""},
        {"inside the first size", first.substr(0, 6), ""},
        {"at the end of the first entry", first, line_a},
        {"inside the second offset", first + second.substr(0, 3), line_a},
        {"inside the second size", first + second.substr(0, 7), line_a},
        {"inside the third offset", first + second + "\xFF\xFF", line_a + line_b},
    };
    for (const auto& c : cases) {
        ScratchFolder scratch;
        write_file(scratch.path / "game.hed", c.header);
        write_file(scratch.path / "game.wad", "a" + std::string(2047, '\0') + "b");
        fs::create_directory(scratch.path / "out");
        const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
        expect_run(run, {1, READ_OPENING + c.lines, "\nError: Input/output error\n"}, c.what);
    }
}

// An entry that runs past the data file's end: where nothing stands at its name, its file keeps
// what the data file has; what stands there already (a file the user edited after an earlier
// extraction, a second name of a file, a link) keeps its bytes and its kind, and listing fails
// at the same entry with the same message.
TEST(ReadFailures, AnEntryTheDataFileCannotFillNeverTakesWhatStandsAtItsName) {
    const std::string data = std::string("okay").append(2044, '\0').append(9000, 's');
    const std::string lines =
        READ_OPENING + " 00000000  00000004  ok\n 00000800  00002710  short\n";
    const std::string message = "\nError: the wad file ends inside this entry\n\n";
    const std::vector<RawEntry> table = {{0, 4, "\\ok"}, {1, 10000, "\\short"}, {9, 1, "\\never"}};

    const ArchivePair fresh(table, data);
    expect_run(fresh.run("e"), {1, lines + message, ""}, "into an empty folder");
    EXPECT_EQ(read_file(fresh.out() / "short"), std::string(9000, 's'));
    EXPECT_EQ(tree_listing(fresh.out()), (std::vector<std::string>{"ok", "short"}));

    const struct {
        const char* what;
        void (*place)(const ArchivePair&); // puts something at out/short
    } cases[] = {
        {"a file edited after the first extraction",
         [](const ArchivePair& pair) { write_file(pair.out() / "short", "edited"); }},
        {"a file with a second name outside",
         [](const ArchivePair& pair) {
             write_file(pair.scratch.path / "twin", "edited");
             fs::create_hard_link(pair.scratch.path / "twin", pair.out() / "short");
         }},
        {"a link to a file outside",
         [](const ArchivePair& pair) {
             write_file(pair.scratch.path / "twin", "edited");
             fs::create_symlink(pair.scratch.path / "twin", pair.out() / "short");
         }},
    };
    for (const auto& c : cases) {
        const ArchivePair pair(table, data);
        c.place(pair);
        const fs::file_status before = fs::symlink_status(pair.out() / "short");
        expect_run(pair.run("e"), {1, lines + message, ""}, c.what);
        EXPECT_EQ(read_file(pair.out() / "short"), "edited") << c.what;
        EXPECT_EQ(fs::symlink_status(pair.out() / "short").type(), before.type()) << c.what;
        if (fs::exists(pair.scratch.path / "twin")) {
            EXPECT_EQ(read_file(pair.scratch.path / "twin"), "edited") << c.what;
            if (before.type() == fs::file_type::regular) {
                EXPECT_EQ(fs::hard_link_count(pair.out() / "short"), 2U) << c.what;
            }
        }
        EXPECT_EQ(read_file(pair.out() / "ok"), "okay") << c.what;
    }
    // Nor is what stands there judged at all: a folder there is no reason the run would give.
    const ArchivePair folder(table, data);
    write_file(folder.out() / "short/mine", "edited");
    expect_run(folder.run("e"), {1, lines + message, ""}, "a folder");
    EXPECT_EQ(tree_listing(folder.out()), (std::vector<std::string>{"ok", "short/", "short/mine"}));

    // Listing checks what extraction would: it fails at the same entry, and makes no file.
    const ArchivePair listed(table, data);
    expect_run(listed.run("l"), {1, lines + message, ""}, "listing");
    EXPECT_TRUE(fs::is_empty(listed.out()));

    // An entry that begins past the end, and one of no bytes there, which needs none.
    const ArchivePair beyond({{0, 8, "\\eight"}, {8, 0, "\\none"}, {8, 1, "\\one"}}, "12345678");
    write_file(beyond.out() / "one", "edited");
    for (const char* command : {"e", "l"}) {
        expect_run(beyond.run(command),
                   {1,
                    READ_OPENING + " 00000000  00000008  eight\n 00004000  00000000  none\n" +
                        " 00004000  00000001  one\n" + message,
                    ""},
                   command);
    }
    EXPECT_EQ(read_file(beyond.out() / "one"), "edited");

    const std::string too_long = std::string("\\").append(300, 'n');
    // A listing makes the folders of the entry it stops at, as extraction does; a name the file
    // system cannot take is told as such, not as the data file's end.
    const ArchivePair nested({{0, 10, "\\sub\\f"}, {0, 10, too_long}}, "abc");
    expect_run(nested.run("l"), {1, READ_OPENING + " 00000000  0000000a  sub\\f\n" + message, ""},
               "nested");
    EXPECT_EQ(tree_listing(nested.out()), (std::vector<std::string>{"sub/"}));
    // 256 characters are one more than a component may hold, on every system here.
    for (const std::string& name : {too_long, std::string("\\").append(256, 'n')}) {
        const ArchivePair long_name({{0, 10, name}}, "abc");
        expect_run(long_name.run("e"),
                   {1, READ_OPENING + " 00000000  0000000a  " + name.substr(1) + "\n",
                    "\nError: File name too long\n"},
                   "a name too long");
    }
    EXPECT_EQ(tree_listing(beyond.out()), (std::vector<std::string>{"eight", "none", "one"}));
}

// A data file that is no regular file has no size to judge an entry by: the copy alone decides.
TEST(ReadFailures, ADataFileThatIsADeviceIsReadAsFarAsEachEntryNeeds) {
    SKIP_ON_WINDOWS("the device is the build machine's");
    const ArchivePair pair({{0, 10, "\\zeros"}}, "");
    fs::remove(pair.work() / "game.wad");
    fs::create_symlink("/dev/zero", pair.work() / "game.wad");
    write_file(pair.out() / "zeros", "edited");
    const std::string lines = READ_OPENING + " 00000000  0000000a  zeros\n" + count_line(1);
    expect_run(pair.run("l"), {0, lines, ""}, "l");
    expect_run(pair.run("e"), {0, lines, ""}, "e");
    EXPECT_EQ(read_file(pair.out() / "zeros"), std::string(10, '\0'));
}

TEST(ReadFailures, AWriteFailureOfAnExtractedFileEndsTheRun) {
    SKIP_ON_WINDOWS("Wine does not apply the file-size limit");
    ScratchFolder scratch;
    write_file(scratch.path / "game.hed", header_bytes({{0, 3000, "\\small"}, {2, 9000, "\\big"}}));
    write_file(scratch.path / "game.wad", std::string(4096 + 9000, 'w'));
    fs::create_directory(scratch.path / "out");
    RunOptions limited;
    limited.file_size_limit = 8192;
    const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path, limited);
    expect_run(run, {1, READ_OPENING + " 00000000  00000bb8  small\n 00001000  00002328  big\n",
                     "\nError: File too large\n"});
}

TEST(ReadFailures, ANameThatCleansToNothingCannotBeExtracted) {
    ScratchFolder scratch;
    write_file(scratch.path / "game.hed", header_bytes({{0, 1, "\\..\\"}}));
    write_file(scratch.path / "game.wad", "x");
    fs::create_directory(scratch.path / "out");
    const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
    expect_run(run, {1, READ_OPENING + " 00000000  00000001  \n", NO_SUCH_FILE});

    // A name that ends in a separator names a folder, which no entry's bytes can go into.
    write_file(scratch.path / "game.hed", header_bytes({{0, 1, "\\sub\\"}}));
    expect_run(run_tool({"e", "game.hed", "out"}, scratch.path),
               {1, READ_OPENING + " 00000000  00000001  sub\\\n", "\nError: Is a directory\n"},
               "a folder's name");
}

// Hostile names against a sandbox around the output folder: nothing may appear outside it, and
// the file beside it stays as it was.
TEST(ReadFailures, NoNameLeavesTheOutputFolder) {
    const std::vector<std::string> names = {
        "\\..\\escaped1",        "/../escaped2",          "..\\..\\escaped3",
        "\\x/../../escaped4",    "\\x\\..\\..\\escaped5", "\\a\\b/..\\../..\\escaped6",
        "\\..\\target\\victim",  "\\/..//..\\escaped9",   "\\.\\..\\escaped10",
        "\\..\\\\..\\escaped11", "\\...\\escaped12",      "\\x\\.\\..\\escaped13",
    };
    ScratchFolder sandbox;
    write_file(sandbox.path / "target/victim", "unmodified");
    const fs::path work = sandbox.path / "work";
    fs::create_directories(work / "out");
    std::vector<RawEntry> entries;
    for (const std::string& name : names) {
        entries.push_back({0, 3, name});
    }
    write_file(work / "game.hed", header_bytes(entries));
    write_file(work / "game.wad", "bad");
    const RunResult run = run_tool({"e", "game.hed", "out"}, work);
    EXPECT_EQ(run.status, 0) << run.out << run.err;

    EXPECT_EQ(read_file(sandbox.path / "target/victim"), "unmodified");
    for (const std::string& item : tree_listing(sandbox.path)) {
        const bool inside = item.rfind("work/out/", 0) == 0;
        const bool own = item == "work/" || item == "work/out/" || item == "work/game.hed" ||
                         item == "work/game.wad" || item == "target/" || item == "target/victim";
        EXPECT_TRUE(inside || own) << item;
    }
}

} // namespace

namespace {

// An entry whose file would be the archive's own header or data file ends the run before either
// is touched, whatever name leads to it.
TEST(ReadFailures, AnEntryNeverOverwritesTheArchiveItself) {
    const struct {
        const char* what;
        std::string entry;
        std::string folder;
    } cases[] = {
        {"the data file by name", "\\game.wad", "."},
        {"the header file by name", "\\game.hed", "."},
        {"the data file from a folder below", "\\..\\game.wad", "."},
        {"the data file through another name for it", "\\alias", "."},
    };
    for (const auto& c : cases) {
        ScratchFolder scratch;
        const std::string header = header_bytes({{0, 2, "\\first"}, {1, 4, c.entry}});
        const std::string data = "ok" + std::string(2046, '\0') + "evil";
        write_file(scratch.path / "game.hed", header);
        write_file(scratch.path / "game.wad", data);
        fs::create_hard_link(scratch.path / "game.wad", scratch.path / "alias");
        const RunResult run = run_tool({"e", "game.hed", c.folder}, scratch.path);
        std::string shown = c.entry.substr(1);
        if (shown.rfind("..\\", 0) == 0) {
            shown = shown.substr(3);
        }
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.out, "- read header file game.hed\n- read wad file game.wad\n"
                           "- enter in folder .\n" +
                               TABLE_HEAD + " 00000000  00000002  first\n 00000800  00000004  " +
                               shown +
                               "\n\nError: the entry would overwrite the archive itself\n\n")
            << c.what;
        EXPECT_EQ(after_banner(run.err), "") << c.what;
        EXPECT_EQ(read_file(scratch.path / "game.hed"), header) << c.what;
        EXPECT_EQ(read_file(scratch.path / "game.wad"), data) << c.what;
    }
}

} // namespace
