// The Windows build's characters and code pages: names in any script, the code page's bytes as
// archives store them, redirected names, trailing dots and spaces, entry data never translated,
// and archives that move between the Windows and the Linux build.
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

// Names that differ in case alone land on one file where the folder folds case (under Wine, any),
// in every script alike: ÜBER.txt and über.txt as ABC.txt and abc.txt (code page 1252 here). The
// first keeps its bytes. Elsewhere they are two files.
TEST(Windows, ACaseDifferenceInAnyScriptLandsOnTheFileMadeBefore) {
    const struct {
        const char* first;  // as stored
        const char* second; // as stored
        const char* made;   // the first one's name in the folder, under Wine
    } cases[] = {
        {"ABC.txt", "abc.txt", "ABC.txt"},
        {"\xdc"
         "BER.txt",
         "\xfc"
         "ber.txt",
         "\xc3\x9c"
         "BER.txt"},
    };
    // Also on a tmpfs, whose volume serial is 0 under Wine: a file made there is known by its
    // final path as much as one met there.
    for (const bool serial_less : {false, true}) {
        for (const auto& c : cases) {
            ScratchFolder scratch;
            write_file(scratch.path / "game.hed",
                       header_bytes({{0, 3, std::string("\\") + c.first},
                                     {1, 3, std::string("\\") + c.second}}));
            write_file(scratch.path / "game.wad",
                       std::string("one").append(2045, '\0').append("two"));
            std::optional<SmallVolume> volume;
            if (serial_less) {
                volume.emplace(scratch.path / "out", 16);
                if (!volume->mounted) {
                    continue;
                }
            } else {
                fs::create_directory(scratch.path / "out");
            }
            const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
            std::string lines = READ_OPENING;
            lines.append(" 00000000  00000003  ").append(c.first).append("\n");
            lines.append(" 00000800  00000003  ").append(c.second).append("\n");
            if (tool_under_test.windows) {
                EXPECT_EQ(run.status, 1) << c.second;
                EXPECT_EQ(run.out, lines + "\nError: the path " + c.second + " lands on " +
                                       c.first + ", which this run already extracted\n\n")
                    << c.second;
                EXPECT_EQ(tree_listing(scratch.path / "out"), std::vector<std::string>{c.made})
                    << c.second;
                EXPECT_EQ(read_file(scratch.path / "out" / c.made), "one") << c.second;
            } else {
                EXPECT_EQ(run.status, 0) << c.second;
                EXPECT_EQ(run.out, lines + count_line(2)) << c.second;
                EXPECT_EQ(read_file(scratch.path / "out" / c.second), "two") << c.second;
            }
            EXPECT_EQ(after_banner(run.err), "") << c.second;
        }
    }
}

// Archive and folder names in any script, outside the Basic Multilingual Plane too: the files
// opened and made are the ones typed, and the console shows each character its code page lacks
// as '?'.
TEST(Windows, FolderAndArchiveNamesInAnyScript) {
    ScratchFolder scratch;
    const std::string archive = "\xd0\xb0\xd1\x80\xd1\x85\xd0\xb8\xd0\xb2"; // архив
    const std::string folder =
        "\xd0\xb2\xd1\x8b\xd0\xb2\xd0\xbe\xd0\xb4 \xf0\x9d\x84\x9e"; // вывод 𝄞
    write_file(scratch.path / "tree" / "f.txt", "text");
    fs::create_directory(scratch.path / folder);
    const bool windows = tool_under_test.windows;
    const std::string shown_archive = windows ? "?????" : archive;
    const std::string shown_folder = windows ? "????? ?" : folder; // one '?' for each character
    RunResult run = run_tool({"b", archive, "tree"}, scratch.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "- write header file " + shown_archive + ".hed\n- write wad file " +
                           shown_archive + ".wad\n- enter in folder tree\n" + TABLE_HEAD +
                           " 00000000  00000004  f.txt\n" + count_line(1));
    run = run_tool({"e", archive + ".hed", folder}, scratch.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "- read header file " + shown_archive + ".hed\n- read wad file " +
                           shown_archive + ".wad\n- enter in folder " + shown_folder + "\n" +
                           TABLE_HEAD + " 00000000  00000004  f.txt\n" + count_line(1));
    EXPECT_EQ(read_file(scratch.path / folder / "f.txt"), "text");
}

// Names the ANSI code page holds are stored as its bytes and come back as the same names; one it
// lacks is refused before anything of it is written, with no '?' in the header file.
TEST(Windows, ArchiveNamesAreTheCodePagesBytes) {
    if (!tool_under_test.windows) {
        GTEST_SKIP() << "Windows only: names in the ANSI code page (1252 here)";
    }
    ScratchFolder scratch;
    write_file(scratch.path / "tree/\xc3\x9c"
                              "ber/gr\xc3\xb6\xc3\x9f"
                              "e.txt",
               "umlaut"); // Über/größe.txt
    RunResult run = run_tool({"b", "new.hed", "tree"}, scratch.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(scratch.path / "new.hed"), header_bytes({{0, 6,
                                                                  "\\\xdc"
                                                                  "ber\\gr\xf6\xdf"
                                                                  "e.txt"}}));
    fs::create_directory(scratch.path / "out");
    run = run_tool({"e", "new.hed", "out"}, scratch.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(scratch.path / "out/\xc3\x9c"
                                       "ber/gr\xc3\xb6\xc3\x9f"
                                       "e.txt"),
              "umlaut");

    // One '?' for each character, also beyond the Basic Multilingual Plane (at the first and
    // last of its surrogate pairs, and one between), and none of best fit (a for ā).
    const struct {
        const char* name;
        const char* shown;
    } lacking_names[] = {
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt", "???.txt"}, // 日本語.txt
        {"\xc4\x81.txt", "?.txt"},                               // ā.txt
        {"\xf0\x90\x80\x80.txt", "?.txt"},                       // U+10000
        {"\xf0\x9f\x8f\xbf.txt", "?.txt"},                       // U+1F3FF
        {"\xf4\x8f\xbf\xbf.txt", "?.txt"},                       // U+10FFFF
    };
    for (const auto& c : lacking_names) {
        ScratchFolder lacking;
        write_file(lacking.path / "tree" / c.name, "x");
        run = run_tool({"b", "new.hed", "tree"}, lacking.path);
        EXPECT_EQ(run.status, 1) << c.shown;
        EXPECT_EQ(run.out, "- write header file new.hed\n- write wad file new.wad\n"
                           "- enter in folder tree\n" +
                               TABLE_HEAD + "\nError: the name " + c.shown +
                               " cannot be written in this system's code page\n\n")
            << c.shown;
        EXPECT_EQ(read_file(lacking.path / "new.hed"), "") << c.shown;
    }
}

// In a redirected stream the names are the code page's bytes, kept as they are: C2 and a byte from
// 0x80 to 0x9F there are two letters (code page 1252 here), not the UTF-8 form of a C1 control.
TEST(Windows, RedirectedNamesKeepTheCodePagesLetters) {
    SKIP_UNLESS_WINDOWS("names in the ANSI code page (1252 here)");
    ScratchFolder scratch;
    write_file(scratch.path / "game.hed", header_bytes({{0, 1,
                                                         "\\C\xc2\x99"
                                                         "D"},
                                                        {0, 1,
                                                         "\\A\xc2\x80"
                                                         "B"}}));
    write_file(scratch.path / "game.wad", "z");
    fs::create_directory(scratch.path / "out");
    const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, READ_OPENING +
                           " 00000000  00000001  C\xc2\x99"
                           "D\n 00000000  00000001  A\xc2\x80"
                           "B\n" +
                           count_line(2));
    EXPECT_EQ(read_file(scratch.path / "out/C\xc3\x82\xe2\x84\xa2"
                                       "D"),
              "z"); // CÂ™D
    EXPECT_EQ(read_file(scratch.path / "out/A\xc3\x82\xe2\x82\xac"
                                       "B"),
              "z"); // AÂ€B
}

// Windows drops the dots and spaces that end a name from ordinary paths; the long form does not,
// so the tool drops them itself, in every component, as before.
TEST(Windows, TrailingDotsAndSpacesAreDroppedAsBefore) {
    ScratchFolder scratch;
    write_file(scratch.path / "game.hed",
               header_bytes({{0, 1, "\\a\\b.\\c"}, {0, 1, "\\lvl \\f"}, {0, 1, "\\d\\.\\x"}}));
    write_file(scratch.path / "game.wad", "z");
    fs::create_directory(scratch.path / "out");
    const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> windows = {"a/", "a/b/", "a/b/c", "d/", "d/x", "lvl/", "lvl/f"};
    const std::vector<std::string> elsewhere = {"a/",  "a/b./", "a/b./c", "d/",
                                                "d/x", "lvl /", "lvl /f"};
    EXPECT_EQ(tree_listing(scratch.path / "out"), tool_under_test.windows ? windows : elsewhere);
}

// Entry bytes pass through untranslated: CR LF, a lone LF and the old end-of-file mark ^Z.
TEST(Windows, EntryDataIsNeverTranslated) {
    const std::string bytes = std::string("dos\r\nunix\nmac\r\x1a\0after", 21);
    ScratchFolder scratch;
    write_file(scratch.path / "tree/text.txt", bytes);
    ASSERT_EQ(run_tool({"b", "new.hed", "tree"}, scratch.path).status, 0);
    EXPECT_EQ(read_file(scratch.path / "new.wad"), bytes);
    fs::create_directory(scratch.path / "out");
    ASSERT_EQ(run_tool({"e", "new.hed", "out"}, scratch.path).status, 0);
    EXPECT_EQ(read_file(scratch.path / "out/text.txt"), bytes);
}

// An archive built by one build extracts with the other into the same tree, both ways.
TEST(CrossBuild, ArchivesMoveBetweenBuilds) {
    if (tool_under_test.peer.empty()) {
        GTEST_SKIP() << "no other build of the tool to exchange archives with";
    }
    const std::vector<std::pair<std::string, std::string>> files = {
        {"readme.txt", "read me\r\n"},
        {"empty", ""},
        {"levels/one/map data.bin", std::string(5000, '\x7f')},
        {"levels/two/a.b.c", std::string("\0\1\2\3\r\n\x1a", 7)},
    };
    using Runner = RunResult (*)(const std::vector<std::string>&, const fs::path&);
    const Runner tool = [](const std::vector<std::string>& args, const fs::path& cwd) {
        return run_tool(args, cwd);
    };
    const struct {
        const char* what;
        Runner builder;
        Runner extractor;
    } directions[] = {{"built by the tool, extracted by the peer", tool, run_peer},
                      {"built by the peer, extracted by the tool", run_peer, tool}};
    for (const auto& direction : directions) {
        ScratchFolder scratch;
        for (const auto& [name, bytes] : files) {
            write_file(scratch.path / "tree" / name, bytes);
        }
        fs::create_directory(scratch.path / "out");
        ASSERT_EQ(direction.builder({"b", "new.hed", "tree", "512"}, scratch.path).status, 0)
            << direction.what;
        const RunResult run = direction.extractor({"e", "new.hed", "out", "512"}, scratch.path);
        ASSERT_EQ(run.status, 0) << direction.what << run.out;
        EXPECT_EQ(tree_listing(scratch.path / "out"), tree_listing(scratch.path / "tree"))
            << direction.what;
        for (const auto& [name, bytes] : files) {
            EXPECT_EQ(read_file(scratch.path / "out" / name), bytes) << direction.what << name;
        }
    }
}

} // namespace
