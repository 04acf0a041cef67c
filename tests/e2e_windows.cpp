// What a Windows build must show beyond the common cases: wildcard expansion, drive letters,
// binary streams, and archives that move between the Windows and the Linux build.
#include "runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An archive pair in `folder` whose entry `name` follows one named "first", and the empty output
// folder out: a refusal of `name` must leave "first" extracted.
void write_after_first(const fs::path& folder, const std::string& name) {
    write_file(folder / "game.hed", header_bytes({{0, 2, "\\first"}, {1, 4, "\\" + name}}));
    write_file(folder / "game.wad", "ok" + std::string(2046, '\0') + "data");
    fs::create_directory(folder / "out");
}

// What a run on that pair prints up to the line of `name`, as shown.
std::string lines_after_first(const std::string& shown) {
    return READ_OPENING + " 00000000  00000002  first\n 00000800  00000004  " + shown + "\n";
}

// A name as entry lines show it: control bytes as '?'.
std::string shown_name(std::string name) {
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return name;
}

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

// A drive letter in an entry name never reaches the drive: "C:" becomes "_:", which Windows
// cannot create, so the run fails there; elsewhere "_:" is an ordinary folder name.
TEST(Windows, DriveLettersInNamesStayInsideTheFolder) {
    ScratchFolder sandbox;
    const fs::path work = sandbox.path / "work";
    fs::create_directories(work / "out");
    write_file(work / "game.hed", header_bytes({{0, 3, "\\C:\\escaped"}, {0, 3, "c:escaped"}}));
    write_file(work / "game.wad", "bad");
    const RunResult run = run_tool({"e", "game.hed", "out"}, work);
    const std::string opening = "- read header file game.hed\n- read wad file game.wad\n"
                                "- enter in folder out\n" +
                                TABLE_HEAD + " 00000000  00000003  _:\\escaped\n";
    if (tool_under_test.windows) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, opening + "\nError: the path _:\\escaped holds a character that "
                                     "Windows does not allow in names\n\n");
        EXPECT_EQ(after_banner(run.err), "");
        const char* prefix = std::getenv("WINEPREFIX");
        ASSERT_NE(prefix, nullptr);
        EXPECT_FALSE(fs::exists(fs::path(prefix) / "drive_c/escaped"));
    } else {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, opening + " 00000000  00000003  _:escaped\n" + count_line(2));
        EXPECT_EQ(tree_listing(work / "out"),
                  (std::vector<std::string>{"_:/", "_:/escaped", "_:escaped"}));
    }
    for (const std::string& item : tree_listing(sandbox.path)) {
        EXPECT_TRUE(item.rfind("work/", 0) == 0) << item;
    }
}

// A component with a character Windows does not allow in names ends the run there, before any
// call sees the name (a colon would write into a hidden stream of another file); elsewhere these
// are ordinary names.
TEST(Windows, CharactersWindowsRefusesEndTheRunBeforeAnythingIsMade) {
    const char* names[] = {"a<b", "sub\\x|y", "q?", "s*", "c\"d", "t\x01", "lvl\\ab:c\\f", "gt>"};
    for (const char* name : names) {
        ScratchFolder scratch;
        write_after_first(scratch.path, name);
        for (const char* command : {"l", "e"}) {
            const RunResult run = run_tool({command, "game.hed", "out"}, scratch.path);
            const std::string lines = lines_after_first(shown_name(name));
            if (tool_under_test.windows) {
                EXPECT_EQ(run.status, 1) << name;
                EXPECT_EQ(run.out, lines + "\nError: the path " + shown_name(name) +
                                       " holds a character that Windows does not allow in "
                                       "names\n\n")
                    << name;
                const std::vector<std::string> left = std::string(command) == "e"
                                                          ? std::vector<std::string>{"first"}
                                                          : std::vector<std::string>{};
                EXPECT_EQ(tree_listing(scratch.path / "out"), left) << name << command;
            } else {
                EXPECT_EQ(run.status, 0) << name;
                EXPECT_EQ(run.out, lines + count_line(2)) << name;
            }
            EXPECT_EQ(after_banner(run.err), "") << name;
        }
    }
}

// A name that Windows would open as a device (a port, a printer, the console, the null device)
// ends the run there before anything is made for the entry; elsewhere it is an ordinary name.
TEST(Windows, DeviceNamesAreNeverOpenedAsFiles) {
    const char* names[] = {"NUL",    "sub\\CON", "nul.txt", "Con .x",  "com1",     "LPT9.log",
                           "aux\\f", "prn.",     "Nul  ",   "CONOUT$", "conin$.x", "COM\xb9"};
    for (const char* name : names) {
        ScratchFolder scratch;
        write_after_first(scratch.path, name);
        const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
        const std::string lines = lines_after_first(name);
        if (tool_under_test.windows) {
            EXPECT_EQ(run.status, 1) << name;
            EXPECT_EQ(run.out, lines + "\nError: the path " + name + " names a Windows device\n\n")
                << name;
            EXPECT_EQ(tree_listing(scratch.path / "out"), std::vector<std::string>{"first"})
                << name;
        } else {
            EXPECT_EQ(run.status, 0) << name;
            EXPECT_EQ(run.out, lines + count_line(2)) << name;
            std::string native = name;
            std::replace(native.begin(), native.end(), '\\', '/');
            EXPECT_EQ(read_file(scratch.path / "out" / native), "data") << name;
        }
        EXPECT_EQ(after_banner(run.err), "") << name;
    }
}

// A link at an entry's own name that leads out of the output folder is refused and kept, and
// what it leads to stays as it was; Windows (and Wine) may show a link to a file as a plain file,
// so the file is judged by the final path it reaches. Elsewhere the link is replaced by a file.
// A hard link is replaced everywhere.
TEST(Windows, ALinkAtAnEntrysNameThatLeadsOutIsRefusedAndAHardLinkReplaced) {
    ScratchFolder scratch;
    const fs::path work = scratch.path / "work";
    fs::create_directories(work / "out/sub");
    write_file(scratch.path / "outside/victim", "unmodified");
    fs::create_symlink("../../../outside/victim", work / "out/sub/readme.txt");
    write_file(work / "game.hed", header_bytes({{0, 3, "\\sub\\readme.txt"}}));
    write_file(work / "game.wad", "new");
    const RunResult run = run_tool({"e", "game.hed", "out"}, work);
    const std::string line = READ_OPENING + " 00000000  00000003  sub\\readme.txt\n";
    if (tool_under_test.windows) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, line + "\nError: the path sub\\readme.txt leads out of the folder "
                                  "through a symbolic link\n\n");
        EXPECT_TRUE(fs::is_symlink(work / "out/sub/readme.txt"));
    } else {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(read_file(work / "out/sub/readme.txt"), "new");
    }
    EXPECT_EQ(read_file(scratch.path / "outside/victim"), "unmodified");

    // A hard link there is replaced by a new file, on every system.
    fs::remove(work / "out/sub/readme.txt");
    fs::create_hard_link(scratch.path / "outside/victim", work / "out/sub/readme.txt");
    const RunResult replaced = run_tool({"e", "game.hed", "out"}, work);
    EXPECT_EQ(replaced.status, 0);
    EXPECT_EQ(replaced.out, line + count_line(1));
    EXPECT_EQ(read_file(work / "out/sub/readme.txt"), "new");
    EXPECT_EQ(fs::hard_link_count(work / "out/sub/readme.txt"), 1U);
    EXPECT_EQ(read_file(scratch.path / "outside/victim"), "unmodified");
}

// A link at an entry's name to a file beside it whose path differs in case alone, in folders that
// tell case apart: it is another name, never written through, and a removal of the link's name
// must not take the file it leads to (Windows removes what a link leads to).
TEST(Windows, ALinkToANameThatDiffersInCaseAloneIsAnotherName) {
    ScratchFolder scratch;
    const fs::path out = scratch.path / "out";
    fs::create_directories(out / "D");
    fs::create_directories(out / "d");
    write_file(out / "D/f", "keep");
    fs::create_hard_link(out / "D/f", scratch.path / "other_name_of_f");
    fs::create_symlink("../D/f", out / "d/f");
    write_file(out / "a", "mine");
    fs::create_symlink("a", out / "A");
    const struct {
        const char* entry;
        const char* shown;
    } cases[] = {{"\\d\\f", "d\\f"}, {"\\A", "A"}};
    for (const auto& c : cases) {
        write_file(scratch.path / "game.hed", header_bytes({{0, 3, c.entry}}));
        write_file(scratch.path / "game.wad", "new");
        const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
        if (tool_under_test.windows) {
            EXPECT_EQ(run.status, 1) << c.shown;
            EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000003  " + c.shown +
                                   "\n\nError: the path " + c.shown +
                                   " leads to a file under another name\n\n");
        }
        EXPECT_EQ(read_file(out / "D/f"), "keep") << c.shown;
        EXPECT_EQ(read_file(out / "a"), "mine") << c.shown;
    }
    EXPECT_EQ(read_file(scratch.path / "other_name_of_f"), "keep");
}

// A file that an entry reaches through a folder link is reached under another name, also where
// the link's name differs from its folder's in case alone (d -> D): on Windows it is kept, and
// the run says so; a new file is made through the link. Linux writes it through the link, which
// stays inside.
TEST(Windows, AFileReachedThroughAFolderLinkIsAnotherName) {
    for (const char* target : {"D", "E"}) {
        ScratchFolder scratch;
        const fs::path out = scratch.path / "out";
        write_file(out / target / "f", "old");
        fs::create_directory_symlink(target, out / "d");
        write_file(scratch.path / "game.hed", header_bytes({{0, 3, "\\d\\g"}, {0, 3, "\\d\\f"}}));
        write_file(scratch.path / "game.wad", "new");
        const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
        const std::string lines =
            READ_OPENING + " 00000000  00000003  d\\g\n 00000000  00000003  d\\f\n";
        EXPECT_EQ(read_file(out / target / "g"), "new") << target;
        EXPECT_EQ(after_banner(run.err), "") << target;
        if (tool_under_test.windows) {
            EXPECT_EQ(run.status, 1) << target;
            EXPECT_EQ(run.out, lines + "\nError: the path d\\f leads to a file under another "
                                       "name\n\n")
                << target;
            EXPECT_EQ(read_file(out / target / "f"), "old") << target;
        } else {
            EXPECT_EQ(run.status, 0) << target;
            EXPECT_EQ(run.out, lines + count_line(2)) << target;
            EXPECT_EQ(read_file(out / target / "f"), "new") << target;
        }
    }
}

// An entry's name that differs in case alone from a file with another hard link, in a folder that
// tells case apart, and a link in yet another case to that file: Windows (Wine) opens the file, or
// the link, for the entry's name, and removing that would take a name that no entry named. The
// file is refused as another name, and every name stays. Elsewhere the entry's name is new.
TEST(Windows, NoNameButTheEntrysOwnIsEverRemoved) {
    const struct {
        const char* what;
        bool link; // a link "ab" to "AB" beside it
    } cases[] = {{"a file with two names", false}, {"and a link to it", true}};
    for (const auto& c : cases) {
        ScratchFolder scratch;
        const fs::path out = scratch.path / "out";
        fs::create_directories(out / "sub");
        write_file(out / "AB", "keep");
        fs::create_hard_link(out / "AB", out / "sub/other");
        if (c.link) {
            fs::create_symlink("AB", out / "ab");
        }
        write_file(scratch.path / "game.hed", header_bytes({{0, 3, "\\Ab"}}));
        write_file(scratch.path / "game.wad", "new");
        const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
        const std::string line = READ_OPENING + " 00000000  00000003  Ab\n";
        if (tool_under_test.windows) {
            EXPECT_EQ(run.status, 1) << c.what;
            EXPECT_EQ(run.out, line + "\nError: the path Ab leads to a file under another name\n\n")
                << c.what;
            EXPECT_FALSE(fs::exists(fs::symlink_status(out / "Ab"))) << c.what;
        } else {
            EXPECT_EQ(run.status, 0) << c.what;
            EXPECT_EQ(run.out, line + count_line(1)) << c.what;
            EXPECT_EQ(read_file(out / "Ab"), "new") << c.what;
        }
        EXPECT_EQ(after_banner(run.err), "") << c.what;
        EXPECT_EQ(read_file(out / "AB"), "keep") << c.what;
        EXPECT_EQ(fs::hard_link_count(out / "AB"), 2U) << c.what;
        EXPECT_EQ(c.link, fs::is_symlink(out / "ab")) << c.what;
    }
}

// A link at an entry's own name to the output folder itself, or to a folder in it, is a folder
// there, on every system.
TEST(Windows, ALinkAtAnEntrysNameToTheOutputFolderIsADirectory) {
    const struct {
        const char* name;
        const char* target;
    } cases[] = {{"self", "."}, {"down", "sub"}, {"back", "sub/.."}};
    for (const auto& c : cases) {
        ScratchFolder scratch;
        const fs::path out = scratch.path / "out";
        fs::create_directories(out / "sub");
        fs::create_directory_symlink(c.target, out / c.name);
        write_file(scratch.path / "game.hed", header_bytes({{0, 3, std::string("\\") + c.name}}));
        write_file(scratch.path / "game.wad", "new");
        const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000003  " + c.name + "\n") << c.name;
        EXPECT_EQ(after_banner(run.err), "\nError: Is a directory\n") << c.name;
        EXPECT_TRUE(fs::is_symlink(out / c.name)) << c.name;
        EXPECT_EQ(tree_listing(out / "sub"), std::vector<std::string>{}) << c.name;
    }
}

// A loop of symbolic links where the output folder or the header file is reads as one, on every
// system.
TEST(Windows, ALoopOfLinksReadsAsOne) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* out; // what the run prints before it fails
    } cases[] = {
        {"the output folder", {"e", "game.hed", "loop"}, "\n- enter in folder loop\n"},
        {"the header file", {"l", "loop.hed", "out"}, ""},
    };
    for (const auto& c : cases) {
        ScratchFolder scratch;
        write_file(scratch.path / "game.hed", header_bytes({{0, 3, "\\f"}}));
        write_file(scratch.path / "game.wad", "new");
        fs::create_directory(scratch.path / "out");
        fs::create_symlink("loop", scratch.path / "loop");
        fs::create_symlink("loop.hed", scratch.path / "loop.hed");
        const RunResult run = run_tool(c.args, scratch.path);
        const std::string header = c.args[1];
        std::string expected = "- read header file " + header + "\n";
        if (*c.out != '\0') {
            expected.append("- read wad file game.wad").append(c.out);
        }
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.out, expected) << c.what;
        EXPECT_EQ(after_banner(run.err), "\nError: Too many levels of symbolic links\n") << c.what;
        EXPECT_TRUE(fs::is_empty(scratch.path / "out")) << c.what;
    }
}

// What an unprivileged user may not do ends the run with the system's reason, under Wine as on
// Linux (Wine needs a prefix of that user's own): a folder that a build cannot list, which would
// leave its files out without a word, an output folder the user may not write in, and a file
// there the user may not write.
TEST(Windows, WhatAnUnprivilegedUserMayNotDoEndsTheRun) {
    SKIP_UNLESS_WINDOWS("Linux has a case of its own");
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to run Wine as the user nobody";
    }
    ScratchFolder scratch;
    fs::permissions(scratch.path, fs::perms::all);
    // Wine makes its server's folder in TMPDIR, which need not be open to that user: it gets a
    // TMPDIR of its own beside its prefix, the same for each of its runs, as the prefix keeps
    // the name of that folder below TMPDIR.
    const fs::path prefix = scratch.path / "prefix";
    const fs::path tmp = scratch.path / "tmp";
    for (const fs::path& folder : {prefix, tmp}) {
        fs::create_directory(folder);
        if (chown(folder.c_str(), 65534, 65534) != 0) {
            GTEST_SKIP() << "cannot give the user nobody a Wine prefix";
        }
    }
    write_file(scratch.path / "tree/a", "a");
    write_file(scratch.path / "tree/m/inner", "b");
    fs::permissions(scratch.path / "tree/m",
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    RunOptions options;
    options.unprivileged = true;
    options.environment = {"WINEPREFIX=" + prefix.string(), "HOME=" + prefix.string(),
                           "TMPDIR=" + tmp.string()};
    // The scratch folder lies in the suite's own TMPDIR, which that user may not reach at all.
    RunOptions probing = options;
    probing.tracer = {"sh", "-c", "test -w \"$0\"", tmp.string()};
    if (run_tool({}, scratch.path, probing).status != 0) {
        GTEST_SKIP() << "the user nobody cannot reach the scratch folder " << scratch.path;
    }
    // The first run makes the prefix. What Wine says meanwhile, in plain line breaks, goes to a
    // log of its own; the tool's usage text alone tells that the tool ran, as a Wine that fails
    // ends with status 1 too.
    const fs::path wine_log = tmp / "wine.log";
    RunOptions making = options;
    making.tracer = {"sh", "-c", "exec \"$@\" 2>\"$0\"", wine_log.string()};
    const RunResult made = run_tool({}, scratch.path, making);
    if (made.out.empty()) {
        GTEST_SKIP() << "Wine does not run as the user nobody here (status " << made.status
                     << "): " << (fs::exists(wine_log) ? read_file(wine_log) : "");
    }
    ASSERT_EQ(made.out, usage_text());
    ASSERT_EQ(made.status, 1);
    const RunResult run = run_tool({"b", "new.hed", "tree"}, scratch.path, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "- write header file new.hed\n- write wad file new.wad\n- enter in folder "
                       "tree\n" +
                           TABLE_HEAD + " 00000000  00000001  a\n");
    EXPECT_EQ(after_banner(run.err), "\nError: Permission denied\n");
    write_file(scratch.path / "game.hed", header_bytes({{0, 1, "\\f"}}));
    write_file(scratch.path / "game.wad", "x");
    fs::create_directory(scratch.path / "out");
    fs::permissions(scratch.path / "out", fs::perms::owner_all | fs::perms::group_read |
                                              fs::perms::group_exec | fs::perms::others_read |
                                              fs::perms::others_exec);
    const RunResult denied = run_tool({"e", "game.hed", "out"}, scratch.path, options);
    EXPECT_EQ(denied.status, 1);
    EXPECT_EQ(denied.out, READ_OPENING + " 00000000  00000001  f\n");
    EXPECT_EQ(after_banner(denied.err), "\nError: Permission denied\n");
    EXPECT_TRUE(fs::is_empty(scratch.path / "out"));
    // In a folder the user may write in, a file the user may not write is refused and kept. One
    // the user may write but not read cannot be opened for its facts under Wine, which opens no
    // file the user may not read, so that its final path cannot be confirmed: it is refused as
    // what cannot be shown to stay inside, and kept.
    fs::permissions(scratch.path / "out", fs::perms::all);
    write_file(scratch.path / "out/f", "mine");
    fs::permissions(scratch.path / "out/f", fs::perms::owner_read | fs::perms::owner_write |
                                                fs::perms::group_read | fs::perms::others_read);
    const RunResult kept = run_tool({"e", "game.hed", "out"}, scratch.path, options);
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.out, READ_OPENING + " 00000000  00000001  f\n");
    EXPECT_EQ(after_banner(kept.err), "\nError: Permission denied\n");
    EXPECT_EQ(read_file(scratch.path / "out/f"), "mine");
    fs::permissions(scratch.path / "out/f", fs::perms::owner_read | fs::perms::others_write);
    const RunResult unread = run_tool({"e", "game.hed", "out"}, scratch.path, options);
    EXPECT_EQ(unread.status, 1);
    EXPECT_EQ(unread.out, READ_OPENING + " 00000000  00000001  f\n" +
                              "\nError: the system cannot show that the path f stays inside the "
                              "folder\n\n");
    EXPECT_EQ(read_file(scratch.path / "out/f"), "mine");
    // That prefix's server ends with its last program, or here.
    const std::string loader = tool_under_test.command[tool_under_test.command.size() - 2];
    const fs::path folder = fs::path(loader).parent_path();
    const fs::path server =
        fs::exists(folder / "wineserver64") ? folder / "wineserver64" : folder / "wineserver";
    options.tracer = {"sh", "-c", "exec \"$0\" -k", server.string()};
    (void)run_tool({}, scratch.path, options);
}

// Two fresh tmpfs mounts number their files alike, and Wine shows both with the volume serial 0,
// which tells them apart no more than the index does: a file there is known by its final path
// as well. A file merely sharing its index with the new archive, with one being extracted, or with
// a standard output that the Unix shell opened (which tells neither its volume nor its path under
// Wine) is another file.
TEST(Windows, FilesOfTwoSerialLessVolumesWithOneIndexAreTwoFiles) {
    const auto index = [](const fs::path& file) {
        struct stat status {};
        return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
    };
    const std::string slash = tool_under_test.windows ? "\\" : "/";
    // The build: the new data file in one mount, a tree file with its index in the other.
    {
        ScratchFolder scratch;
        SmallVolume a(scratch.path / "a", 16);
        SmallVolume b(scratch.path / "b", 16);
        if (!a.mounted || !b.mounted) {
            GTEST_SKIP() << a.why << b.why;
        }
        fs::create_directory(b.point / "tree");
        write_file(b.point / "tree/x", "mine");
        const RunResult run =
            run_tool({"b", "a" + slash + "game.hed", "b" + slash + "tree"}, scratch.path);
        ASSERT_EQ(index(a.point / "game.wad"), index(b.point / "tree/x"));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "- write header file a" + slash + "game.hed\n- write wad file a" +
                               slash + "game.wad\n- enter in folder b" + slash + "tree\n" +
                               TABLE_HEAD + " 00000000  00000004  x\n" + count_line(1));
        EXPECT_EQ(after_banner(run.err), "");
        EXPECT_EQ(read_file(a.point / "game.wad"), "mine");
    }
    // The extraction: the data file in one mount, a file with its index at the entry's name in
    // the other, which is replaced as any file there is.
    {
        ScratchFolder scratch;
        SmallVolume a(scratch.path / "a", 16);
        SmallVolume b(scratch.path / "b", 16);
        if (!a.mounted || !b.mounted) {
            GTEST_SKIP() << a.why << b.why;
        }
        write_file(a.point / "game.hed", header_bytes({{0, 3, "\\x"}}));
        write_file(a.point / "game.wad", "new");
        fs::create_directory(b.point / "out");
        write_file(b.point / "out/x", "old");
        ASSERT_EQ(index(a.point / "game.wad"), index(b.point / "out/x"));
        const std::string folder = ".." + slash + "b" + slash + "out";
        const RunResult run = run_tool({"e", "game.hed", folder}, a.point);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "- read header file game.hed\n- read wad file game.wad\n"
                           "- enter in folder " +
                               folder + "\n" + TABLE_HEAD + " 00000000  00000003  x\n" +
                               count_line(1));
        EXPECT_EQ(after_banner(run.err), "");
        EXPECT_EQ(read_file(b.point / "out/x"), "new");
    }
    // The build with its standard output in one mount, and a tree file with its index in the
    // other.
    {
        ScratchFolder scratch;
        SmallVolume a(scratch.path / "a", 16);
        SmallVolume b(scratch.path / "b", 16);
        if (!a.mounted || !b.mounted) {
            GTEST_SKIP() << a.why << b.why;
        }
        write_file(b.point / "x", "mine");
        RunOptions options;
        options.out_file = a.point / "log";
        const RunResult run = run_tool({"b", "game.hed", "b"}, scratch.path, options);
        ASSERT_EQ(index(a.point / "log"), index(b.point / "x"));
        const std::string opening = "- write header file game.hed\n- write wad file "
                                    "game.wad\n- enter in folder b\n" +
                                    TABLE_HEAD;
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, opening + " 00000000  00000004  x\n" + count_line(1));
        EXPECT_EQ(read_file(scratch.path / "game.wad"), "mine");
        EXPECT_EQ(after_banner(run.err), "");
    }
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

// A folder of an entry's path that a full volume has no room for reads as a full volume, on
// every system.
TEST(Windows, AFullVolumeReadsAsOne) {
    ScratchFolder scratch;
    const SmallVolume volume(scratch.path / "full", 16);
    if (!volume.why.empty()) {
        GTEST_SKIP() << volume.why;
    }
    write_file(scratch.path / "game.hed", header_bytes({{0, 3, "\\sub\\f"}}));
    write_file(scratch.path / "game.wad", "new");
    const fs::path out = volume.point / "out";
    fs::create_directory(out);
    // Every item the volume has room for is taken.
    for (int i = 0; i < 100; ++i) {
        std::FILE* file = std::fopen((volume.point / std::to_string(i)).c_str(), "w");
        if (file == nullptr) {
            break;
        }
        std::fclose(file);
    }
    const RunResult run = run_tool({"e", "game.hed", out.string()}, scratch.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "- read header file game.hed\n- read wad file game.wad\n- enter in folder " +
                           out.string() + "\n" + TABLE_HEAD + " 00000000  00000003  sub\\f\n");
    EXPECT_EQ(after_banner(run.err), "\nError: No space left on device\n");
    EXPECT_TRUE(fs::is_empty(out));
}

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

// A link to the output folder itself, or one that climbs back to it, stays inside: entries
// below it land in the output folder.
TEST(Windows, ALinkToTheOutputFolderItselfStaysInside) {
    ScratchFolder scratch;
    const fs::path out = scratch.path / "out";
    fs::create_directories(out / "a/b");
    fs::create_directory_symlink(".", out / "self");
    fs::create_directory_symlink("../..", out / "a/b/up");
    write_file(scratch.path / "game.hed",
               header_bytes({{0, 1, "\\self\\f"}, {1, 1, "\\a\\b\\up\\g"}}));
    write_file(scratch.path / "game.wad", std::string("x").append(2047, '\0').append("y"));
    const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000001  self\\f\n" +
                           " 00000800  00000001  a\\b\\up\\g\n" + count_line(2));
    EXPECT_EQ(after_banner(run.err), "");
    EXPECT_EQ(read_file(out / "f"), "x");
    EXPECT_EQ(read_file(out / "g"), "y");
}

// Entries that alternate between two trees look at each folder of the trees once in a run, not
// again for every entry whose path the one before does not share. Wine's trace of its file calls
// counts the looks: each is an NtCreateFile of the folder's name in its parent's handle (a root
// that is not nil), written to a log of its own with the tool's standard error.
TEST(Windows, EachFolderOfEntriesThatAlternateIsLookedAtOnce) {
    SKIP_UNLESS_WINDOWS("Wine's trace of its file calls counts the looks");
    constexpr int DEPTH = 6;
    constexpr int ENTRIES = 8;
    std::vector<RawEntry> entries;
    std::string lines;
    for (int index = 0; index < ENTRIES; ++index) {
        std::string name;
        for (int level = 0; level < DEPTH; ++level) {
            name += index % 2 == 0 ? "a\\" : "b\\";
        }
        name.append("f").append(std::to_string(index));
        entries.push_back({0, 0, std::string("\\").append(name)});
        lines += " 00000000  00000000  " + name + "\n";
    }
    const ArchivePair pair(entries, "");
    const fs::path log = pair.scratch.path / "trace.txt";
    RunOptions options;
    options.environment = {"WINEDEBUG=trace+file"};
    options.tracer = {"sh", "-c", "exec \"$@\" 2>\"$0\"", log.string()};
    const RunResult run = pair.run("l", options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, READ_OPENING + lines + count_line(ENTRIES));
    // Each folder is made by its one name in its parent's held handle, once.
    int looks = 0;
    for (const std::string& line : log_lines(read_file(log))) {
        if (line.find(":NtCreateFile ") != std::string::npos &&
            line.find(" root=(nil) ") == std::string::npos) {
            ++looks;
        }
    }
    EXPECT_EQ(looks, 2 * DEPTH);
}

// Beside the output folder "out", a folder whose Unix name is "out\\x": under Wine its final path
// reads exactly like that of "x" inside out, but it lies outside. No link to it is followed, not
// even when a link "x" inside out leads there too, so that the final path's text reaches it
// again; and since such a name makes every final path below out read two ways, nothing that
// stands in out is written through either, not even a plain file. Elsewhere the link leads out
// as plainly, and what stands at an entry's name is replaced.
TEST(Windows, AFinalPathIsConfirmedByTheFileItNames) {
    const std::string leads_out = " leads out of the folder through a symbolic link\n\n";
    const std::string cannot_show = " stays inside the folder\n\n";
    const struct {
        const char* command;
        const char* entry;
        bool decoy; // out\\x is also reached through a link "x" inside out
    } cases[] = {
        {"e", "lnk\\f", false}, {"l", "lnk\\sub\\f", false}, {"e", "lnk\\sub\\f", false},
        {"e", "lnk\\f", true},  {"l", "lnk\\sub\\f", true},
    };
    for (const auto& c : cases) {
        ScratchFolder scratch;
        const fs::path out = scratch.path / "out";
        fs::create_directories(out);
        fs::create_directories(scratch.path / "out\\x");
        fs::create_directory_symlink("../out\\x", out / "lnk");
        if (c.decoy) {
            fs::create_directory_symlink("../out\\x", out / "x");
        }
        write_file(scratch.path / "game.hed", header_bytes({{0, 3, std::string("\\") + c.entry}}));
        write_file(scratch.path / "game.wad", "new");
        const RunResult run = run_tool({c.command, "game.hed", "out"}, scratch.path);
        const std::string what = std::string(c.command) + " " + c.entry + (c.decoy ? " decoy" : "");
        const std::string line = READ_OPENING + " 00000000  00000003  " + c.entry + "\n";
        EXPECT_EQ(run.status, 1) << what;
        EXPECT_EQ(run.out, tool_under_test.windows
                               ? line + "\nError: the system cannot show that the path " + c.entry +
                                     cannot_show
                               : line + "\nError: the path " + c.entry + leads_out)
            << what;
        EXPECT_EQ(after_banner(run.err), "") << what;
        EXPECT_TRUE(fs::is_empty(scratch.path / "out\\x")) << what;
    }
    // Beside the folder "A" that holds the output folder, a folder named "A\\out": final paths
    // below A/out read two ways there too, so a link in it to that folder is not followed.
    {
        ScratchFolder scratch;
        const fs::path out = scratch.path / "A/out";
        fs::create_directories(out);
        fs::create_directories(scratch.path / "A\\out/x");
        fs::create_directory_symlink("../../A\\out/x", out / "x");
        write_file(scratch.path / "game.hed", header_bytes({{0, 3, "\\x\\f"}}));
        write_file(scratch.path / "game.wad", "new");
        const RunResult run = run_tool({"e", "game.hed", "A/out"}, scratch.path);
        const std::string line = "- read header file game.hed\n- read wad file game.wad\n"
                                 "- enter in folder A/out\n" +
                                 TABLE_HEAD + " 00000000  00000003  x\\f\n";
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out,
                  tool_under_test.windows
                      ? line + "\nError: the system cannot show that the path x\\f" + cannot_show
                      : line + "\nError: the path x\\f" + leads_out);
        EXPECT_TRUE(fs::is_empty(scratch.path / "A\\out/x"));
    }
    // A link at an entry's name to a file whose final path the system tells, but which names
    // another file when opened again ("p\\q/file" read as "p/q/file"): that leads out, as any link
    // that cannot be shown to stay inside. Linux replaces the link.
    {
        ScratchFolder scratch;
        const fs::path out = scratch.path / "out";
        fs::create_directories(out);
        write_file(scratch.path / "p\\q/file", "outside");
        write_file(scratch.path / "p/q/file", "other");
        fs::create_symlink("../p\\q/file", out / "f");
        write_file(scratch.path / "game.hed", header_bytes({{0, 3, "\\f"}}));
        write_file(scratch.path / "game.wad", "new");
        const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
        const std::string line = READ_OPENING + " 00000000  00000003  f\n";
        EXPECT_EQ(run.status, tool_under_test.windows ? 1 : 0);
        EXPECT_EQ(run.out, tool_under_test.windows ? line + "\nError: the path f" + leads_out
                                                   : line + count_line(1));
        EXPECT_EQ(read_file(scratch.path / "p\\q/file"), "outside");
        EXPECT_EQ(read_file(scratch.path / "p/q/file"), "other");
    }
    // The same at an entry's own name: a link "f" to the file "out\\f" beside out, or a plain
    // file "f" while "out\\f" stands beside out.
    for (const bool link : {true, false}) {
        ScratchFolder scratch;
        const fs::path out = scratch.path / "out";
        fs::create_directories(out);
        write_file(scratch.path / "out\\f", "outside");
        if (link) {
            fs::create_symlink("../out\\f", out / "f");
        } else {
            write_file(out / "f", "inside");
        }
        write_file(scratch.path / "game.hed", header_bytes({{0, 3, "\\f"}}));
        write_file(scratch.path / "game.wad", "new");
        const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
        const std::string line = READ_OPENING + " 00000000  00000003  f\n";
        const char* what = link ? "link" : "plain file";
        EXPECT_EQ(read_file(scratch.path / "out\\f"), "outside") << what;
        EXPECT_EQ(after_banner(run.err), "") << what;
        if (tool_under_test.windows) {
            EXPECT_EQ(run.status, 1) << what;
            EXPECT_EQ(run.out,
                      line + "\nError: the system cannot show that the path f" + cannot_show)
                << what;
            EXPECT_EQ(fs::is_symlink(out / "f"), link) << what;
            if (!link) {
                EXPECT_EQ(read_file(out / "f"), "inside") << what;
            }
        } else {
            EXPECT_EQ(run.status, 0) << what;
            EXPECT_EQ(run.out, line + count_line(1)) << what;
            EXPECT_FALSE(fs::is_symlink(out / "f")) << what;
            EXPECT_EQ(read_file(out / "f"), "new") << what;
        }
    }
}

// An entry whose name Windows reads as nothing names the output folder itself, a folder.
TEST(Windows, ANameOfSpacesAloneNamesTheFolder) {
    SKIP_UNLESS_WINDOWS("Windows drops the spaces that end a name");
    ScratchFolder scratch;
    write_file(scratch.path / "game.hed", header_bytes({{0, 3, "\\  "}}));
    write_file(scratch.path / "game.wad", "new");
    fs::create_directory(scratch.path / "out");
    const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000003    \n");
    EXPECT_EQ(after_banner(run.err), "\nError: Is a directory\n");
    EXPECT_TRUE(fs::is_empty(scratch.path / "out"));
}

// A path of the build machine as Windows programs under Wine see it, on drive Z:.
std::string wine_path(const fs::path& path) {
    std::string windows = "Z:" + path.string();
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

// Every form in which users type a folder: with the separator that tab completion adds, as a
// full path, in the long form and in the device form, and a drive's root. Each is taken by
// listing, extraction (twice: the second time over what the first made) and building; Linux
// takes the first.
TEST(Windows, EveryFormOfAFolderIsTaken) {
    const std::string header = header_bytes({{0, 3, "\\sub\\a.txt"}, {1, 2, "\\b.txt"}});
    const std::string data = "aaa" + std::string(2045, '\0') + "bb";
    const std::string lines = " 00000000  00000003  sub\\a.txt\n 00000800  00000002  b.txt\n";
    const std::string built = " 00000000  00000002  b.txt\n";
    using Form = std::function<std::string(const fs::path&)>;
    const struct {
        const char* what;
        Form form;
        bool everywhere = false;
    } forms[] = {
        {"a trailing slash", [](const fs::path&) { return std::string("out/"); }, true},
        {"a trailing backslash", [](const fs::path&) { return std::string("out\\"); }},
        {"a full path with a trailing backslash",
         [](const fs::path& work) { return wine_path(work / "out") + "\\"; }},
        {"the long form with a trailing backslash",
         [](const fs::path& work) { return "\\\\?\\" + wine_path(work / "out") + "\\"; }},
        {"the device form",
         [](const fs::path& work) { return "\\\\.\\" + wine_path(work / "out"); }},
    };
    for (const auto& f : forms) {
        if (!f.everywhere && !tool_under_test.windows) {
            continue;
        }
        ScratchFolder scratch;
        write_file(scratch.path / "game.hed", header);
        write_file(scratch.path / "game.wad", data);
        fs::create_directory(scratch.path / "out");
        const std::string folder = f.form(scratch.path);
        const std::string opening = "- read header file game.hed\n- read wad file game.wad\n"
                                    "- enter in folder " +
                                    folder + "\n" + TABLE_HEAD;
        RunResult run = run_tool({"l", "game.hed", folder}, scratch.path);
        EXPECT_EQ(run.status, 0) << f.what;
        EXPECT_EQ(run.out, opening + lines + count_line(2)) << f.what;
        EXPECT_EQ(tree_listing(scratch.path / "out"), std::vector<std::string>{"sub/"}) << f.what;
        for (const char* time : {"first", "second"}) {
            run = run_tool({"e", "game.hed", folder}, scratch.path);
            EXPECT_EQ(run.status, 0) << f.what << ", " << time;
            EXPECT_EQ(run.out, opening + lines + count_line(2)) << f.what << ", " << time;
            EXPECT_EQ(after_banner(run.err), "") << f.what << ", " << time;
            EXPECT_EQ(read_file(scratch.path / "out/sub/a.txt"), "aaa") << f.what << ", " << time;
            EXPECT_EQ(read_file(scratch.path / "out/b.txt"), "bb") << f.what << ", " << time;
        }
        fs::remove_all(scratch.path / "out/sub");
        run = run_tool({"b", "new.hed", folder}, scratch.path);
        EXPECT_EQ(run.status, 0) << f.what;
        EXPECT_EQ(run.out, "- write header file new.hed\n- write wad file new.wad\n"
                           "- enter in folder " +
                               folder + "\n" + TABLE_HEAD + built + count_line(1))
            << f.what;
        EXPECT_EQ(read_file(scratch.path / "new.wad"), "bb") << f.what;
        if (f.everywhere) {
            continue;
        }
        // The archive in the same form.
        const std::string archive = folder.substr(0, folder.rfind("out")) + "game.hed";
        run = run_tool({"l", archive, "out"}, scratch.path);
        EXPECT_EQ(run.status, 0) << f.what << run.out << run.err;
    }
}

// What extraction on Windows refuses, building there refuses too, before the entry's line: names
// of devices (which Windows lets the long form make) and characters Windows does not allow in
// names (made from another system). Elsewhere they are ordinary names.
TEST(Windows, BuildingRefusesWhatExtractionRefuses) {
    const struct {
        const char* path; // below the folder, with slashes
        const char* shown;
        const char* why;
    } cases[] = {
        {"con.txt", "con.txt", "names a Windows device"},
        {"AUX", "AUX", "names a Windows device"},
        {"sub/COM1.log", "sub\\COM1.log", "names a Windows device"},
        {"CONIN$", "CONIN$", "names a Windows device"},
        {"lpt1/f", "lpt1", "names a Windows device"},
        {"a?b", "a?b", "holds a character that Windows does not allow in names"},
        {"sub/x*y", "sub\\x*y", "holds a character that Windows does not allow in names"},
        {"q<r", "q<r", "holds a character that Windows does not allow in names"},
        {"c:d/f", "c:d", "holds a character that Windows does not allow in names"},
        // Judged as stored: a top-level name loses its leading dots in the header file.
        {".con", ".con", "names a Windows device"},
        {"..nul.txt", "..nul.txt", "names a Windows device"},
        {".com\xc2\xb9", ".com\xb9", "names a Windows device"}, // .com¹, in code page 1252
    };
    for (const auto& c : cases) {
        ScratchFolder scratch;
        write_file(scratch.path / "tree" / c.path, "x");
        const RunResult run = run_tool({"b", "new.hed", "tree"}, scratch.path);
        const std::string opening = "- write header file new.hed\n- write wad file new.wad\n"
                                    "- enter in folder tree\n" +
                                    TABLE_HEAD;
        if (tool_under_test.windows) {
            EXPECT_EQ(run.status, 1) << c.path;
            EXPECT_EQ(run.out, opening + "\nError: the path " + c.shown + " " + c.why + "\n\n")
                << c.path;
            EXPECT_EQ(read_file(scratch.path / "new.hed"), "") << c.path;
        } else if (std::string(c.path).find(':') == std::string::npos) {
            EXPECT_EQ(run.status, 0) << c.path;
        }
        EXPECT_EQ(after_banner(run.err), "") << c.path;
    }
}

// An archive file's name whose last component Windows opens as a device, typed or formed from
// what was typed, ends every command before anything is opened or made: the archive would go
// into the null device, and a read would take it as an empty archive. Elsewhere they are files.
TEST(Windows, ArchiveNamesThatNameADeviceAreRefused) {
    const struct {
        const char* typed;
        const char* header; // the header file's name as the tool forms it and shows it
    } cases[] = {
        {"nul", "nul.hed"},
        {"out\\nul.hed", "out\\nul.hed"},
        {"NUL.HED", "NUL.hed"},
        {"sub/Con.x.wad", "sub/Con.x.hed"},
        {"com\xc2\xb9.hed", "com\xb9.hed"}, // com¹.hed, shown in code page 1252
        // The part before a colon names the device too, and so does the one after a drive's.
        {"nul:", "nul:.hed"},
        {"NUL:x", "NUL:x.hed"},
        {"con:", "con:.hed"},
        {"Z:nul", "Z:nul.hed"},
    };
    for (const auto& c : cases) {
        ScratchFolder scratch;
        write_file(scratch.path / "tree/f", "x");
        fs::create_directories(scratch.path / "out");
        fs::create_directories(scratch.path / "sub");
        const std::vector<std::string> before = tree_listing(scratch.path);
        for (const char* command : {"b", "l", "e"}) {
            const RunResult run = run_tool(
                {command, c.typed, std::string(command) == "b" ? "tree" : "out"}, scratch.path);
            if (tool_under_test.windows) {
                const std::string line =
                    std::string(command) == "b" ? "- write header file " : "- read header file ";
                EXPECT_EQ(run.status, 1) << c.typed << command;
                EXPECT_EQ(run.out, line + c.header + "\n\nError: the path " + c.header +
                                       " names a Windows device\n\n")
                    << c.typed << command;
                EXPECT_EQ(after_banner(run.err), "") << c.typed << command;
                EXPECT_EQ(tree_listing(scratch.path), before) << c.typed << command;
            } else {
                EXPECT_EQ(run.status, 0) << c.typed << command << run.out << run.err;
            }
        }
    }
}

// A name that ends in a dot beside the archive's own files, in the folder being built: Windows
// would open the archive's file by it, and the tool, which looks at the name itself, refuses it
// as any such name rather than leaving it out as the archive.
TEST(Windows, ATrailingDotNameBesideTheArchiveIsRefusedNotLeftOut) {
    ScratchFolder scratch;
    write_file(scratch.path / "tree/new.hed.", "x");
    const RunResult run = run_tool({"b", "tree/new.hed", "tree"}, scratch.path);
    const std::string opening = "- write header file tree/new.hed\n- write wad file tree/new.wad\n"
                                "- enter in folder tree\n" +
                                TABLE_HEAD;
    if (tool_under_test.windows) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, opening + "\nError: the name new.hed. ends in a dot or a space, which "
                                     "Windows drops\n\n");
    } else {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, opening + " 00000000  00000001  new.hed.\n" + count_line(1));
    }
    EXPECT_EQ(read_file(scratch.path / "tree/new.hed."), "x");
}

// A drive's root and a share as the output folder: Wine maps a drive letter to a folder of the
// build machine as dosdevices/r: tells it, and a share as dosdevices/unc/SERVER/SHARE does.
TEST(Windows, ADrivesRootOrAShareIsAnOutputFolder) {
    SKIP_UNLESS_WINDOWS("drive letters and shares are Windows'");
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr) {
        GTEST_SKIP() << "no Wine prefix to map a drive in";
    }
    const struct {
        const char* mapping; // below dosdevices
        const char* folder;
    } cases[] = {{"r:", "R:\\"}, {"unc/wadpair/share", "\\\\wadpair\\share\\"}};
    for (const auto& c : cases) {
        ScratchFolder scratch;
        write_file(scratch.path / "game.hed",
                   header_bytes({{0, 3, "\\sub\\a.txt"}, {1, 2, "\\b.txt"}}));
        write_file(scratch.path / "game.wad", "aaa" + std::string(2045, '\0') + "bb");
        fs::create_directory(scratch.path / "root");
        const fs::path mapped = fs::path(prefix) / "dosdevices" / c.mapping;
        fs::create_directories(mapped.parent_path());
        fs::remove(mapped);
        fs::create_directory_symlink(scratch.path / "root", mapped);
        for (const char* command : {"l", "e", "e"}) {
            const RunResult run = run_tool({command, "game.hed", c.folder}, scratch.path);
            EXPECT_EQ(run.status, 0) << c.folder << command;
            EXPECT_EQ(run.out, "- read header file game.hed\n- read wad file game.wad\n"
                               "- enter in folder " +
                                   std::string(c.folder) + "\n" + TABLE_HEAD +
                                   " 00000000  00000003  sub\\a.txt\n 00000800  00000002  b.txt\n" +
                                   count_line(2))
                << c.folder << command;
            EXPECT_EQ(after_banner(run.err), "") << c.folder << command;
        }
        EXPECT_EQ(tree_listing(scratch.path / "root"),
                  (std::vector<std::string>{"b.txt", "sub/", "sub/a.txt"}))
            << c.folder;
        fs::remove(mapped);
    }
}

// A folder that is a mapped drive's root as well, typed by its own path: the system names what
// lies in it by the drive, and a file extracted before is still the entry's own.
TEST(Windows, AFolderThatIsAlsoADrivesRootIsExtractedIntoAgain) {
    SKIP_UNLESS_WINDOWS("drive letters are Windows'");
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr) {
        GTEST_SKIP() << "no Wine prefix to map a drive in";
    }
    ScratchFolder scratch;
    write_file(scratch.path / "game.hed",
               header_bytes({{0, 3, "\\sub\\a.txt"}, {1, 2, "\\b.txt"}}));
    write_file(scratch.path / "game.wad", "aaa" + std::string(2045, '\0') + "bb");
    fs::create_directory(scratch.path / "root");
    const fs::path mapped = fs::path(prefix) / "dosdevices/q:";
    fs::remove(mapped);
    fs::create_directory_symlink(scratch.path / "root", mapped);
    for (const std::string& folder : {std::string("root"), wine_path(scratch.path / "root")}) {
        for (int pass = 0; pass < 2; ++pass) {
            const RunResult run = run_tool({"e", "game.hed", folder}, scratch.path);
            EXPECT_EQ(run.status, 0) << folder << pass;
            EXPECT_EQ(run.out, "- read header file game.hed\n- read wad file game.wad\n"
                               "- enter in folder " +
                                   folder + "\n" + TABLE_HEAD +
                                   " 00000000  00000003  sub\\a.txt\n 00000800  00000002  b.txt\n" +
                                   count_line(2))
                << folder << pass;
        }
    }
    fs::remove(mapped);
    EXPECT_EQ(tree_listing(scratch.path / "root"),
              (std::vector<std::string>{"b.txt", "sub/", "sub/a.txt"}));
}

// Paths as long as the format holds, below folders whose own paths pass Windows' old limit of
// 260 characters: extracted and built through the long form of the full path, and the archive
// built is the Linux build's, byte for byte.
TEST(Windows, PathsLongerThanTheOldLimitWork) {
    ScratchFolder scratch;
    const std::string part(100, 'p');
    // The folders' own path passes 300 characters. It is given to the tool from above: Wine
    // cannot start a program in a working folder that long, and the tool needs none.
    const std::string way = "a" + part + "/b" + part + "/c" + part;
    const fs::path deep = scratch.path / way;
    fs::create_directories(deep / "out");
    const std::string entry = part + "1\\" + part + "2\\" + part + "3\\" + part + "4.txt";
    write_file(deep / "game.hed", header_bytes({{0, 4, "\\" + entry}}));
    write_file(deep / "game.wad", "long");
    const RunResult run = run_tool({"e", way + "/game.hed", way + "/out"}, scratch.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "- read header file " + way + "/game.hed\n- read wad file " + way +
                           "/game.wad\n- enter in folder " + way + "/out\n" + TABLE_HEAD +
                           " 00000000  00000004  " + entry + "\n" + count_line(1));
    EXPECT_EQ(after_banner(run.err), "");
    std::string native = entry;
    std::replace(native.begin(), native.end(), '\\', '/');
    EXPECT_EQ(read_file(deep / "out" / native), "long");

    // Again, over the file it made: under Wine the system tells no final path that long, for the
    // file or the folder, so that nothing shows the file to stay inside; it is kept, and the run
    // says why. Elsewhere the file is written again.
    write_file(deep / "game.wad", "LONG");
    const RunResult again = run_tool({"e", way + "/game.hed", way + "/out"}, scratch.path);
    const std::string again_lines = "- read header file " + way + "/game.hed\n- read wad file " +
                                    way + "/game.wad\n- enter in folder " + way + "/out\n" +
                                    TABLE_HEAD + " 00000000  00000004  " + entry + "\n";
    if (tool_under_test.windows) {
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(again.out, again_lines + "\nError: the system cannot show that the path " +
                                 entry + " stays inside the folder\n\n");
        EXPECT_EQ(read_file(deep / "out" / native), "long");
    } else {
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.out, again_lines + count_line(1));
        EXPECT_EQ(read_file(deep / "out" / native), "LONG");
    }
    EXPECT_EQ(after_banner(again.err), "");

    // A link in that folder to a folder outside whose own path is short: the system tells the
    // final path of where the link leads but not the output folder's, and what cannot be shown
    // to lie below the folder leads out.
    fs::create_directory(scratch.path / "outside");
    fs::create_directory_symlink(scratch.path / "outside", deep / "out/lnk");
    write_file(deep / "link.hed", header_bytes({{0, 4, "\\lnk\\f"}}));
    write_file(deep / "link.wad", "long");
    const RunResult linked = run_tool({"e", way + "/link.hed", way + "/out"}, scratch.path);
    EXPECT_EQ(linked.status, 1);
    EXPECT_EQ(linked.out, "- read header file " + way + "/link.hed\n- read wad file " + way +
                              "/link.wad\n- enter in folder " + way + "/out\n" + TABLE_HEAD +
                              " 00000000  00000004  lnk\\f\n\nError: the path lnk\\f leads out "
                              "of the folder through a symbolic link\n\n");
    EXPECT_TRUE(fs::is_empty(scratch.path / "outside"));

    // The long folder given by its full path, and a tree with a 460-byte path built from it.
    const std::string tree_path =
        part + "/" + part + "/" + part + "/" + part + "/" + std::string(55, 'f');
    write_file(deep / "tree" / tree_path, "built");
    const RunResult build = run_tool({"b", way + "/new.hed", way + "/tree"}, scratch.path);
    EXPECT_EQ(build.status, 0) << build.out << build.err;
    if (!tool_under_test.peer.empty()) {
        ASSERT_EQ(run_peer({"b", way + "/peer.hed", way + "/tree"}, scratch.path).status, 0);
        EXPECT_EQ(read_file(deep / "new.hed"), read_file(deep / "peer.hed"));
        EXPECT_EQ(read_file(deep / "new.wad"), read_file(deep / "peer.wad"));
    }
}

// A link on an entry's path to a folder inside the output folder whose own path is past the old
// limit: under Wine the system tells no final path there, so nothing shows that the link stays
// inside, and listing and extraction say so. Elsewhere the link is followed.
TEST(Windows, AFolderLinkWhoseFinalPathCannotBeToldIsNotFollowed) {
    const std::string part(100, 'p');
    for (const char* command : {"e", "l"}) {
        ScratchFolder scratch;
        const fs::path out = scratch.path / "out";
        const fs::path target = out / part / part / part;
        fs::create_directories(target);
        fs::create_directory_symlink(fs::path(part) / part / part, out / "lnk");
        write_file(scratch.path / "game.hed", header_bytes({{0, 3, "\\lnk\\sub\\f"}}));
        write_file(scratch.path / "game.wad", "new");
        const RunResult run = run_tool({command, "game.hed", "out"}, scratch.path);
        const std::string line = READ_OPENING + " 00000000  00000003  lnk\\sub\\f\n";
        if (tool_under_test.windows) {
            EXPECT_EQ(run.status, 1) << command;
            EXPECT_EQ(run.out, line + "\nError: the system cannot show that the path lnk\\sub\\f "
                                      "stays inside the folder\n\n")
                << command;
            EXPECT_TRUE(fs::is_empty(target)) << command;
        } else {
            EXPECT_EQ(run.status, 0) << command;
            EXPECT_EQ(run.out, line + count_line(1)) << command;
            EXPECT_EQ(fs::exists(target / "sub/f"), std::string(command) == "e") << command;
        }
        EXPECT_EQ(after_banner(run.err), "") << command;
    }
}

// Each folder of an entry's path is judged by its own name: a link "a" beside the folder "A" that
// the entry before went through, in a folder that tells case apart, is another folder, and leads
// out.
TEST(Windows, ALinkBesideThePreviousEntrysFolderIsJudgedItself) {
    for (const char* command : {"e", "l"}) {
        ScratchFolder scratch;
        const fs::path out = scratch.path / "out";
        fs::create_directories(out / "A");
        fs::create_directory(scratch.path / "outside");
        fs::create_directory_symlink("../outside", out / "a");
        write_file(scratch.path / "game.hed",
                   header_bytes({{0, 1, "\\A\\sub\\x"}, {1, 1, "\\a\\sub\\y"}}));
        write_file(scratch.path / "game.wad", std::string("x").append(2047, '\0').append("y"));
        const RunResult run = run_tool({command, "game.hed", "out"}, scratch.path);
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000001  A\\sub\\x\n 00000800  00000001  "
                                          "a\\sub\\y\n\nError: the path a\\sub\\y leads out of the "
                                          "folder through a symbolic link\n\n")
            << command;
        EXPECT_EQ(after_banner(run.err), "") << command;
        EXPECT_TRUE(fs::is_empty(scratch.path / "outside")) << command;
        EXPECT_TRUE(fs::is_directory(out / "A/sub")) << command;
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
