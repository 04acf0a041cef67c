// The Windows build's identities and links: links at and on an entry's name, loops, names that
// differ in case alone, volumes without a serial, final paths confirmed by the files they name,
// and what an unprivileged user may not do.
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

} // namespace
