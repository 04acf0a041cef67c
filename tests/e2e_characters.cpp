// Names are judged by the characters of the code page, not by their bytes: in a double-byte code
// page (932 here) the second byte of a character may be '\' or '|', and 0xB9 is a katakana, no
// superscript. Elsewhere names are bytes, and the same archives give the same bytes as before.
#include "runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Wine takes the ANSI code page from the locale of its character types: a Japanese one gives 932.
// The locale is made once for the run from glibc's sources (localedef), as the build machine need
// have none installed. Returns why that cannot be done here, or nothing.
std::string under_code_page_932(RunOptions* options) {
    if (!tool_under_test.windows) {
        return "only Windows reads names in a code page";
    }
    static ScratchFolder locales;
    static const bool made =
        std::system(("localedef -i ja_JP -f UTF-8 '" + (locales.path / "ja_JP.UTF-8").string() +
                     "' >/dev/null 2>&1")
                        .c_str()) == 0;
    if (!made) {
        return "localedef cannot make the ja_JP.UTF-8 locale here";
    }
    options->environment = {"LOCPATH=" + locales.path.string(), "LC_ALL=", "LC_CTYPE=ja_JP.UTF-8"};
    return {};
}

#define SKIP_UNLESS_CODE_PAGE_932(options)                                                         \
    if (const std::string why = under_code_page_932(&(options)); !why.empty()) {                   \
        GTEST_SKIP() << why;                                                                       \
    }

// Names whose bytes in code page 932 hold a '|' or a '\' as the second byte of a character, or
// 0xB9 and 0xB2, which 1252 reads as superscripts: each a name there like any other.
const struct {
    const char* native; // the name in a folder, UTF-8, with slashes
    const char* stored; // its bytes in code page 932, as the archive holds them
    const char* posix;  // where Linux extracts those bytes, which are names there
} NAMES_932[] = {
    {"\xe3\x83\x9d\xe3\x82\xb9\xe3\x82\xbf\xe3\x83\xbc.txt", "\x83|\x83X\x83^\x81[.txt",
     "\x83|\x83X\x83^\x81[.txt"},                    // ポスター.txt
    {"\xe8\xa1\xa8.txt", "\x95\\.txt", "\x95/.txt"}, // 表.txt
    {"\xe6\xad\x83.txt", "\x9f\\.txt", "\x9f/.txt"}, // 歃.txt, the last lead byte of its range
    {"\xe3\x82\xbd\xe3\x83\x95\xe3\x83\x88/x", "\x83\\\x83t\x83g\\x", // ソフト/x
     "\x83/\x83t\x83g/x"},
    {"\xe8\xa1\xa8", "\x95\\", "\x95/"},                   // 表, a file of its own
    {"COM\xef\xbd\xb9", "COM\xb9", "COM\xb9"},             // COMｹ
    {"lpt\xef\xbd\xb2.txt", "lpt\xb2.txt", "lpt\xb2.txt"}, // lptｲ.txt
};

TEST(Characters, NamesOfADoubleByteCodePageAreBuiltListedAndExtracted) {
    RunOptions options;
    SKIP_UNLESS_CODE_PAGE_932(options);
    for (const auto& c : NAMES_932) {
        ScratchFolder scratch;
        write_file(scratch.path / "tree" / c.native, "data");
        const std::string line = std::string(" 00000000  00000004  ") + c.stored + "\n";
        RunResult run = run_tool({"b", "game.hed", "tree"}, scratch.path, options);
        EXPECT_EQ(run.status, 0) << c.native;
        EXPECT_EQ(run.out, "- write header file game.hed\n- write wad file game.wad\n"
                           "- enter in folder tree\n" +
                               TABLE_HEAD + line + count_line(1))
            << c.native;
        EXPECT_EQ(after_banner(run.err), "") << c.native;
        EXPECT_EQ(read_file(scratch.path / "game.hed"),
                  header_bytes({{0, 4, std::string("\\") + c.stored}}))
            << c.native;
        fs::create_directory(scratch.path / "out");
        for (const char* command : {"l", "e"}) {
            run = run_tool({command, "game.hed", "out"}, scratch.path, options);
            EXPECT_EQ(run.status, 0) << c.native << ' ' << command;
            EXPECT_EQ(run.out, READ_OPENING + line + count_line(1)) << c.native << ' ' << command;
            EXPECT_EQ(after_banner(run.err), "") << c.native << ' ' << command;
        }
        EXPECT_EQ(tree_listing(scratch.path / "out"), tree_listing(scratch.path / "tree"))
            << c.native;
        EXPECT_EQ(read_file(scratch.path / "out" / c.native), "data") << c.native;
    }
}

// The same bytes in an archive made elsewhere: Windows reads them as those characters, Linux as
// the bytes they are, with '\' a separator wherever it stands.
TEST(Characters, ArchivesOfDoubleByteNamesAreReadByCharacterOnWindowsAndByByteElsewhere) {
    RunOptions options;
    if (tool_under_test.windows) {
        SKIP_UNLESS_CODE_PAGE_932(options);
    }
    for (const auto& c : NAMES_932) {
        const std::string stored = c.stored;
        if (!tool_under_test.windows && stored.back() == '\\') {
            continue; // a name of a folder alone, no file, on Linux
        }
        ArchivePair pair({{0, 4, "\\" + stored}}, "data");
        const RunResult run = pair.run("e", options);
        EXPECT_EQ(run.status, 0) << c.native;
        EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000004  " + stored + "\n" + count_line(1))
            << c.native;
        EXPECT_EQ(read_file(pair.out() / (tool_under_test.windows ? c.native : c.posix)), "data")
            << c.native;
    }
}

// What Windows refuses stays refused when it follows a double-byte character, in building,
// listing and extraction alike.
TEST(Characters, RefusedCharactersAndDevicesAfterDoubleByteCharactersAreRefused) {
    RunOptions options;
    SKIP_UNLESS_CODE_PAGE_932(options);
    const struct {
        const char* stored;
        const char* why;
    } cases[] = {
        {"\x95\\|", "holds a character that Windows does not allow in names"},        // 表|
        {"\x83|\x83X?\\f", "holds a character that Windows does not allow in names"}, // ポス?\f
        {"\x95\\\\con", "names a Windows device"},                                    // 表\con
        {"\x83\\\\LPT1.txt", "names a Windows device"}, // ソ\LPT1.txt
    };
    for (const auto& c : cases) {
        for (const char* command : {"l", "e"}) {
            ArchivePair pair({{0, 4, std::string("\\") + c.stored}}, "data");
            const RunResult run = pair.run(command, options);
            EXPECT_EQ(run.status, 1) << c.stored;
            EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000004  " + c.stored +
                                   "\n\nError: the path " + c.stored + " " + c.why + "\n\n")
                << c.stored << ' ' << command;
            EXPECT_EQ(tree_listing(pair.out()), std::vector<std::string>{}) << c.stored;
        }
    }
    // Building: ソフト\con.txt, made from another system.
    ScratchFolder scratch;
    write_file(scratch.path / "tree/\xe3\x82\xbd\xe3\x83\x95\xe3\x83\x88/con.txt", "x");
    const RunResult run = run_tool({"b", "new.hed", "tree"}, scratch.path, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "- write header file new.hed\n- write wad file new.wad\n"
              "- enter in folder tree\n" +
                  TABLE_HEAD +
                  "\nError: the path \x83\\\x83t\x83g\\con.txt names a Windows device\n\n");
    EXPECT_EQ(read_file(scratch.path / "new.hed"), "");
}

// The dot of an archive's extension is looked for among its last four characters: on Windows
// those of the name as typed, whatever their bytes; elsewhere its last four bytes.
// An archive name whose double-byte character ends in the byte of '\\' names no folder there:
// "表nul" is one name, and no device.
TEST(Characters, AnArchiveNameIsSplitIntoFoldersByCharacter) {
    RunOptions options;
    SKIP_UNLESS_CODE_PAGE_932(options);
    ScratchFolder scratch;
    write_file(scratch.path / "tree/f", "f");
    const std::string archive = "\xe8\xa1\xa8nul"; // 表nul, 95 5C 6E 75 6C in code page 932
    const RunResult run = run_tool({"b", archive, "tree"}, scratch.path, options);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(read_file(scratch.path / (archive + ".hed")), header_bytes({{0, 1, "\\f"}}));
}

TEST(Characters, TheHeaderNamesExtensionIsAmongTheLastFourCharacters) {
    const bool windows = tool_under_test.windows;
    const struct {
        const char* archive;
        const char* header; // the header file made on Windows; elsewhere archive + ".hed"
        const char* shown;  // as a redirected run shows it there, in code page 1252
    } cases[] = {
        {"x.\xc3\xa9\xc3\xa9", "x.hed", "x.hed"},                                    // x.éé
        {"ab.cd\xc3\xa9\xc3\xa9", "ab.cd\xc3\xa9\xc3\xa9.hed", "ab.cd\xe9\xe9.hed"}, // ab.cdéé
        {"z.\xf0\x9f\x98\x80", "z.hed", "z.hed"},                                    // z.😀
        {"sav.\xf0\x9f\x98\x80\xf0\x9f\x98\x80", "sav.hed", "sav.hed"},              // sav.😀😀
        {"\xd0\xb0.\xd0\xb1\xd0\xb2", "\xd0\xb0.hed", "?.hed"},                      // а.бв
        {"a.b\xc2\xb0\xc2\xb0", "a.hed", "a.hed"}, // a.b°°, whose first byte of ° is C2
    };
    for (const auto& c : cases) {
        ScratchFolder scratch;
        write_file(scratch.path / "tree/f", "f");
        const std::string header = windows ? c.header : std::string(c.archive) + ".hed";
        const std::string shown = windows ? c.shown : header;
        RunResult run = run_tool({"b", c.archive, "tree"}, scratch.path);
        EXPECT_EQ(run.status, 0) << c.archive;
        EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), "- write header file " + shown + "\n")
            << c.archive;
        EXPECT_EQ(read_file(scratch.path / header), header_bytes({{0, 1, "\\f"}})) << c.archive;
        fs::create_directory(scratch.path / "out");
        run = run_tool({"l", c.archive, "out"}, scratch.path);
        EXPECT_EQ(run.status, 0) << c.archive;
        EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), "- read header file " + shown + "\n")
            << c.archive;
    }
}

// Code page 932 gives some characters two codes (the NEC and the IBM extensions): 纊 is ED 40 and
// FA 5C, ≒ is 87 90 and 81 E0. A name stored with the code that the code page does not write
// would come back from a build as other bytes, which a game looking it up by its bytes no longer
// finds: it is refused, listed or extracted. So is a lead byte followed by no trail byte of the
// code page; the code that it writes is a name like any other.
TEST(Characters, NamesThatWouldNotComeBackAsTheyAreStoredAreRefused) {
    RunOptions options;
    SKIP_UNLESS_CODE_PAGE_932(options);
    const struct {
        const char* stored;
        const char* why;
    } cases[] = {
        {"\xed\x40.txt", "holds a character that this system's code page writes with other bytes"},
        {"sub\\\x87\x90", "holds a character that this system's code page writes with other bytes"},
        {"\x82 b.txt", "cannot be read in this system's code page"},
    };
    for (const auto& c : cases) {
        for (const char* command : {"l", "e"}) {
            ArchivePair pair({{0, 4, std::string("\\") + c.stored}}, "data");
            const RunResult run = pair.run(command, options);
            EXPECT_EQ(run.status, 1) << c.stored << ' ' << command;
            EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000004  " + c.stored +
                                   "\n\nError: the path " + c.stored + " " + c.why + "\n\n")
                << c.stored << ' ' << command;
            EXPECT_EQ(tree_listing(pair.out()), std::vector<std::string>{}) << c.stored;
        }
    }
    ArchivePair pair({{0, 4, "\\\xfa\x5c.txt"}}, "data");
    const RunResult run = pair.run("e", options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000004  \xfa\x5c.txt\n" + count_line(1));
    EXPECT_EQ(read_file(pair.out() / "\xe7\xba\x8a.txt"), "data"); // 纊.txt
}

// Dots right after a double-byte character whose second byte is '\\' belong to its component: 表..
// is the folder 表, as Windows drops the dots that end a name, and 表\.. is 表 and a folder whose
// first dot the cleaning made an underscore; neither climbs.
TEST(Characters, DotsAfterADoubleByteCharacterStayInItsComponent) {
    RunOptions options;
    SKIP_UNLESS_CODE_PAGE_932(options);
    const struct {
        const char* stored;
        const char* shown;
        const char* file; // where the entry's bytes land, below the output folder
    } cases[] = {
        {"\x95\\..\\f", "\x95\\..\\f", "\xe8\xa1\xa8/f"},
        {"\x95\\\\..\\f", "\x95\\\\_.\\f", "\xe8\xa1\xa8/_/f"},
    };
    for (const auto& c : cases) {
        ArchivePair pair({{0, 4, std::string("\\") + c.stored}}, "data");
        const RunResult run = pair.run("e", options);
        EXPECT_EQ(run.status, 0) << c.shown;
        EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000004  " + c.shown + "\n" + count_line(1))
            << c.shown;
        EXPECT_EQ(read_file(pair.out() / c.file), "data") << c.shown;
        std::vector<std::string> beside;
        for (const auto& item : fs::directory_iterator(pair.work())) {
            beside.push_back(item.path().filename().string());
        }
        std::sort(beside.begin(), beside.end());
        EXPECT_EQ(beside, (std::vector<std::string>{"game.hed", "game.wad", "out"})) << c.shown;
    }
}

} // namespace
