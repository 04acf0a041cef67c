// Where a file system fakes identities (exfat-fuse gives each spelling of a name an inode number
// of its own, folding case as it looks names up): every identity the tool compares is taken
// along the names the folders list, or the name is refused.
#include "runner.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

#define SKIP_UNLESS_FUSE(volume)                                                                   \
    SKIP_ON_WINDOWS("mounts are the build machine's");                                             \
    if (geteuid() != 0) {                                                                          \
        GTEST_SKIP() << "mounting needs root";                                                     \
    }                                                                                              \
    if (!(volume).why.empty()) {                                                                   \
        GTEST_SKIP() << (volume).why;                                                              \
    }

// The opening lines of a run that reads `header` (its data file named alike) into `folder`.
std::string opening(const std::string& header, const std::string& folder) {
    std::string data = header;
    data.replace(data.size() - 4, 4, ".wad");
    return "- read header file " + header + "\n- read wad file " + data + "\n- enter in folder " +
           folder + "\n" + TABLE_HEAD;
}

// The pair is listed as GAME.hed and GAME.wad; the user types game.hed, which the file system
// finds by folding case. An entry named GAME.wad in the folder is the archive's own data file:
// refused, and the archive keeps its bytes.
TEST(Fuse, AnArchiveTypedWithAFoldedNameIsStillTheArchive) {
    ScratchFolder scratch;
    FuseExfat volume(scratch.path);
    SKIP_UNLESS_FUSE(volume);
    const std::string header = header_bytes({{0, 2, "\\a"}, {1, 5, "\\GAME.wad"}});
    const std::string data = "ok" + std::string(2046, '\0') + "bytes";
    write_file(volume.mount / "GAME.hed", header);
    write_file(volume.mount / "GAME.wad", data);
    const RunResult run = run_tool({"e", "game.hed", "."}, volume.mount);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, opening("game.hed", ".") +
                           " 00000000  00000002  a\n 00000800  00000005  GAME.wad\n" +
                           "\nError: the entry would overwrite the archive itself\n\n");
    EXPECT_EQ(read_file(volume.mount / "GAME.wad"), data);
    EXPECT_EQ(read_file(volume.mount / "GAME.hed"), header);
}

// Standard output goes to log.txt, which the folder lists as LOG.txt: an entry LOG.txt is the
// tool's own output, and the log keeps the tool's lines alone. Appended to the data file
// through a folded name, the archive is the tool's own output from its opening.
TEST(Fuse, TheConsolesFileTypedWithAFoldedNameIsTheToolsOwn) {
    ScratchFolder scratch;
    FuseExfat volume(scratch.path);
    SKIP_UNLESS_FUSE(volume);
    write_file(scratch.path / "game.hed", header_bytes({{0, 3, "\\LOG.txt"}}));
    write_file(scratch.path / "game.wad", "new");
    fs::create_directory(volume.mount / "out");
    write_file(volume.mount / "out/LOG.txt", "");
    RunOptions options;
    options.out_file = volume.mount / "out/log.txt";
    options.append = true;
    const RunResult run =
        run_tool({"e", "game.hed", (volume.mount / "out").string()}, scratch.path, options);
    const std::string lines = opening("game.hed", (volume.mount / "out").string()) +
                              " 00000000  00000003  LOG.txt\n" +
                              "\nError: the entry would overwrite the tool's own output\n\n";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, lines);
    // Read by the name it was written through: the kernel caches each spelling's file apart.
    EXPECT_EQ(read_file(volume.mount / "out/log.txt"), lines);

    write_file(volume.mount / "GAME.hed", header_bytes({{0, 3, "\\x"}}));
    write_file(volume.mount / "GAME.wad", "abc");
    fs::create_directory(volume.mount / "x");
    RunOptions appended;
    appended.out_file = volume.mount / "game.wad";
    appended.append = true;
    const RunResult refused = run_tool({"e", "game.hed", "x"}, volume.mount, appended);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(read_file(volume.mount / "game.wad"),
              "abc- read header file game.hed\n- read wad file game.wad\n"
              "\nError: the archive is also the tool's own output\n\n");
}

// A folder of an entry's path that stands there under a name that differs in case proves nothing
// there: entries D\x, d\y, D\y end at d\y, and no file of D is written through it. The same
// holds wherever the folded folder is on the way, whichever part of the way was there already.
TEST(Fuse, AFolderReachedByAFoldedNameIsAnotherName) {
    ScratchFolder scratch;
    FuseExfat volume(scratch.path);
    SKIP_UNLESS_FUSE(volume);
    write_file(scratch.path / "game.hed",
               header_bytes({{0, 1, "\\D\\x"}, {1, 1, "\\d\\y"}, {2, 1, "\\D\\y"}}));
    write_file(scratch.path / "game.wad",
               std::string("1").append(2047, '\0').append("2").append(2047, '\0').append("3"));
    fs::create_directory(volume.mount / "out");
    const std::string out = (volume.mount / "out").string();
    const RunResult run = run_tool({"e", "game.hed", out}, scratch.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, opening("game.hed", out) +
                           " 00000000  00000001  D\\x\n 00000800  00000001  d\\y\n" +
                           "\nError: the path d\\y leads to a file under another name\n\n");
    EXPECT_EQ(read_file(volume.mount / "out/D/x"), "1");
    EXPECT_FALSE(fs::exists(volume.mount / "out/D/y"));

    const struct {
        const char* there; // the folders there already, below out2
        const char* entry;
    } cases[] = {
        {"A/B", "a\\B\\C\\y.txt"}, // the folded folder, then one there, then one to make
        {"A", "a\\B\\C\\y.txt"},   // the folded folder alone, then folders to make
        {"d/E", "d\\e\\f.txt"},    // the folded folder last, the entry's own
    };
    for (const auto& c : cases) {
        const fs::path folder = volume.mount / "out2";
        fs::remove_all(folder);
        fs::create_directories(folder / c.there);
        write_file(scratch.path / "game.hed", header_bytes({{0, 1, std::string("\\") + c.entry}}));
        const RunResult folded = run_tool({"e", "game.hed", folder.string()}, scratch.path);
        EXPECT_EQ(folded.status, 1) << c.entry;
        EXPECT_EQ(folded.out, opening("game.hed", folder.string()) + " 00000000  00000001  " +
                                  c.entry + "\n\nError: the path " + c.entry +
                                  " leads to a file under another name\n\n")
            << c.entry;
        std::vector<std::string> items;
        for (const auto& item : fs::recursive_directory_iterator(folder)) {
            items.push_back(item.path().lexically_relative(folder).generic_string());
        }
        EXPECT_EQ(items.size(), std::string(c.there).size() == 1 ? 1U : 2U) << c.entry;
    }
}

// A build leaves out its own two files, typed with a folded name or in a folder read that was
// typed so, and the file its standard output goes to under a folded name.
TEST(Fuse, ABuildLeavesOutItsOwnFilesUnderFoldedNames) {
    ScratchFolder scratch;
    FuseExfat volume(scratch.path);
    SKIP_UNLESS_FUSE(volume);
    write_file(volume.mount / "tree/a", "a");
    const std::string lines = "- write header file TREE/x.hed\n- write wad file TREE/x.wad\n"
                              "- enter in folder tree\n" +
                              TABLE_HEAD + " 00000000  00000001  a\n" + count_line(1);
    RunResult run = run_tool({"b", "TREE/x.hed", "tree"}, volume.mount);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, lines);
    EXPECT_EQ(read_file(volume.mount / "TREE/x.hed"), header_bytes({{0, 1, "\\a"}}));
    fs::remove(volume.mount / "TREE/x.hed");
    fs::remove(volume.mount / "TREE/x.wad");

    // The folder read typed with a folded name, the pair named as it is listed.
    run = run_tool({"b", "tree/w.hed", "TREE"}, volume.mount);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "- write header file tree/w.hed\n- write wad file tree/w.wad\n"
                       "- enter in folder TREE\n" +
                           TABLE_HEAD + " 00000000  00000001  a\n" + count_line(1));
    fs::remove(volume.mount / "tree/w.hed");
    fs::remove(volume.mount / "tree/w.wad");

    RunOptions options;
    options.out_file = volume.mount / "TREE/log";
    run = run_tool({"b", "y.hed", "tree"}, volume.mount, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(volume.mount / "y.hed"), header_bytes({{0, 1, "\\a"}}));
}

// Looks that fail are no answers: a status of the file system that cannot be asked, a folder
// that cannot be listed for its names, and a folder that cannot be entered end the run with
// their own reasons, wherever the look is: at the archive's files typed with folded names, at
// the output folder entered again, at a folder of an entry's path that was there already.
TEST(Fuse, AFailedLookEndsTheRunWithItsReason) {
    ScratchFolder scratch;
    FuseExfat volume(scratch.path);
    SKIP_UNLESS_FUSE(volume);
    if (const std::string why = resolution_unavailable(WALK_RESOLUTION); !why.empty()) {
        GTEST_SKIP() << why;
    }
    write_file(volume.mount / "GAME.hed", header_bytes({{0, 3, "\\sub\\f"}}));
    write_file(volume.mount / "GAME.wad", "new");
    write_file(volume.mount / "out/sub/f", "old");
    const std::string mount = volume.mount.string();
    const std::string header_line = "- read header file game.hed\n";
    const std::string entering = header_line + "- read wad file game.wad\n- enter in folder out\n";
    const std::string at_entry = entering + TABLE_HEAD + " 00000000  00000003  sub\\f\n";
    write_file(scratch.path / "local.hed", header_bytes({{0, 3, "\\sub\\f"}}));
    write_file(scratch.path / "local.wad", "new");
    const std::string local = "- read header file ../local.hed\n- read wad file ../local.wad\n"
                              "- enter in folder out\n";
    const struct {
        const char* what;
        const char* header; // game.hed, on the drive as GAME.hed; or ../local.hed, beside it
        const char* call;
        std::string only; // strace's -P: the file or folder whose first call fails; or the first
        std::string printed;
    } cases[] = {
        {"the listing that spells the header's name", "game.hed", "getdents64", mount, header_line},
        // The kernel names an open file by the name it was opened by.
        {"the header's file system", "game.hed", "fstatfs", mount + "/game.hed", header_line},
        {"the output folder's file system", "game.hed", "statfs", "", entering},
        {"the listing that spells the output folder's name", "../local.hed", "getdents64", mount,
         local},
        {"the output folder entered again", "game.hed", "fchdir", "", entering},
        {"the listing that names sub", "game.hed", "getdents64", mount + "/out", at_entry},
        {"sub's file system", "game.hed", "fstatfs", mount + "/out/sub", at_entry},
    };
    for (const auto& c : cases) {
        std::vector<std::string> more = {"-e",
                                         std::string("inject=") + c.call + ":error=EIO:when=1"};
        if (!c.only.empty()) {
            more.insert(more.begin(), {"-P", c.only});
        }
        const RunResult run =
            run_tool({"e", c.header, "out"}, volume.mount, traced("/dev/null", c.call, more));
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.out, c.printed) << c.what;
        EXPECT_EQ(after_banner(run.err), "\nError: Input/output error\n") << c.what;
        EXPECT_EQ(read_file(volume.mount / "out/sub/f"), "old") << c.what;
    }
}

// A FUSE file system mounted inside the output folder is judged by its names too: an entry
// under the names its folders list is extracted again over it; one under a folded name is
// another name there.
TEST(Fuse, AMountInsideTheOutputFolderIsJudgedByItsNames) {
    ScratchFolder scratch;
    fs::create_directory(scratch.path / "out");
    FuseExfat volume(scratch.path / "out");
    SKIP_UNLESS_FUSE(volume);
    write_file(volume.mount / "Sub/f", "old");
    for (const char* entry : {"m\\Sub\\f", "m\\sub\\f"}) {
        write_file(scratch.path / "game.hed", header_bytes({{0, 3, std::string("\\") + entry}}));
        write_file(scratch.path / "game.wad", "new");
        const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
        const bool exact = std::string(entry) == "m\\Sub\\f";
        EXPECT_EQ(run.status, exact ? 0 : 1) << entry;
        EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000003  " + entry + "\n" +
                               (exact ? count_line(1)
                                      : "\nError: the path " + std::string(entry) +
                                            " leads to a file under another name\n\n"))
            << entry;
        EXPECT_EQ(read_file(volume.mount / "Sub/f"), "new") << entry;
    }
}

// A link on an entry's path whose text spells a folder of a FUSE file system with a folded
// name: x leads to m/d, which is m/D, so x\F would be m\D\f under other names. It is refused,
// and the file made before keeps its bytes.
TEST(Fuse, ALinkOnTheWayToAFoldedNameIsAnotherName) {
    ScratchFolder scratch;
    fs::create_directory(scratch.path / "out");
    FuseExfat volume(scratch.path / "out");
    SKIP_UNLESS_FUSE(volume);
    fs::create_directory_symlink("m/d", scratch.path / "out/x");
    write_file(scratch.path / "game.hed", header_bytes({{0, 1, "\\m\\D\\f"}, {1, 1, "\\x\\F"}}));
    write_file(scratch.path / "game.wad", std::string("1").append(2047, '\0').append("2"));
    const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000001  m\\D\\f\n 00000800  00000001  x\\F\n" +
                           "\nError: the path x\\F leads to a file under another name\n\n");
    EXPECT_EQ(read_file(volume.mount / "D/f"), "1");
}

// Where each name of an entry's path is confirmed by its folder's listing, a run needs one
// descriptor more than elsewhere, whatever the depth: at ulimit -n 9 a run makes its folders and
// files, and makes them again over what the first left.
TEST(Fuse, NineDescriptorsExtractAgainAtAnyDepth) {
    SKIP_UNLESS_RUN_DIRECTLY();
    ScratchFolder scratch;
    FuseExfat volume(scratch.path);
    SKIP_UNLESS_FUSE(volume);
    std::string deep;
    for (int i = 0; i < 60; ++i) {
        deep += "\\d";
    }
    deep += "\\f";
    // The archive on the drive too, whose files' identities are taken along the listed names.
    write_file(volume.mount / "game.hed",
               header_bytes({{0, 1, "\\a"}, {0, 1, "\\b"}, {0, 1, deep}}));
    write_file(volume.mount / "game.wad", "x");
    const std::string out = (volume.mount / "out").string();
    fs::create_directory(out);
    RunOptions options;
    options.descriptor_limit = 9;
    for (int run_number = 1; run_number <= 2; ++run_number) {
        const RunResult run = run_tool({"e", "game.hed", out}, volume.mount, options);
        EXPECT_EQ(run.status, 0) << "run " << run_number << run.err;
        EXPECT_EQ(run.out, opening("game.hed", out) + " 00000000  00000001  a\n" +
                               " 00000000  00000001  b\n 00000000  00000001  " + deep.substr(1) +
                               "\n" + count_line(3))
            << "run " << run_number;
    }
    std::string path = out;
    for (int i = 0; i < 60; ++i) {
        path += "/d";
    }
    EXPECT_EQ(read_file(path + "/f"), "x");
}

// Names typed for those the folders list: folded in ASCII (Z is a letter too), folded beyond it
// (É typed é), typed exactly beside a folder whose name differs in case alone (the mount point m
// beside M), and beside a name that merely begins with the typed one (GAME.hed.bak). Each pair
// extracts and extracts again, and an entry at its data file's listed name is the archive.
TEST(Fuse, TypedNamesAreTheNamesTheFoldersList) {
    ScratchFolder scratch;
    fs::create_directory(scratch.path / "M");
    FuseExfat volume(scratch.path);
    SKIP_UNLESS_FUSE(volume);
    const struct {
        const char* listed;
        const char* typed;
    } cases[] = {{"ZIP", "zip"},
                 {"GAME", "game"},
                 {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},
                 {"EXACT", "EXACT"}};
    write_file(volume.mount / "GAME.hed.bak", "");
    for (const auto& c : cases) {
        const std::string listed = c.listed;
        const std::string typed = c.typed;
        write_file(volume.mount / (listed + ".hed"), header_bytes({{0, 2, "\\a.txt"}}));
        write_file(volume.mount / (listed + ".wad"), "ok");
        fs::remove_all(volume.mount / "out");
        fs::create_directory(volume.mount / "out");
        for (int round = 0; round < 2; ++round) {
            const RunResult run = run_tool({"e", typed + ".hed", "out"}, volume.mount);
            EXPECT_EQ(run.status, 0) << typed << ' ' << round << run.err;
            EXPECT_EQ(run.out, opening(typed + ".hed", "out") + " 00000000  00000002  a.txt\n" +
                                   count_line(1))
                << typed << ' ' << round;
        }
        // Written by the name it is read by: the kernel caches each spelling's file apart.
        write_file(volume.mount / (typed + ".hed"),
                   header_bytes({{0, 2, "\\a.txt"}, {0, 2, "\\" + listed + ".wad"}}));
        const RunResult own = run_tool({"e", typed + ".hed", "."}, volume.mount);
        EXPECT_EQ(own.status, 1) << typed;
        EXPECT_EQ(own.out, opening(typed + ".hed", ".") + " 00000000  00000002  a.txt\n" +
                               " 00000000  00000002  " + listed + ".wad\n" +
                               "\nError: the entry would overwrite the archive itself\n\n")
            << typed;
        EXPECT_EQ(read_file(volume.mount / (typed + ".wad")), "ok") << typed;
    }
}

// A folder typed with a folded name beyond ASCII (é for É) is entered as its folder lists it, and
// the console's file typed so below it is the tool's own output.
TEST(Fuse, AFolderTypedWithAFoldedNameIsTheOneListed) {
    ScratchFolder scratch;
    FuseExfat volume(scratch.path);
    SKIP_UNLESS_FUSE(volume);
    const std::string listed = "\xC3\x89";
    const std::string typed = "\xC3\xA9";
    fs::create_directory(volume.mount / listed);
    write_file(scratch.path / "game.hed", header_bytes({{0, 2, "\\a.txt"}}));
    write_file(scratch.path / "game.wad", "ok");
    const std::string folder = (volume.mount / typed).string();
    const RunResult run = run_tool({"e", "game.hed", folder}, scratch.path);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              opening("game.hed", folder) + " 00000000  00000002  a.txt\n" + count_line(1));
    EXPECT_EQ(read_file(volume.mount / listed / "a.txt"), "ok");

    write_file(scratch.path / "game.hed", header_bytes({{0, 2, "\\log.txt"}}));
    RunOptions options;
    options.out_file = volume.mount / typed / "log.txt";
    const RunResult refused = run_tool({"e", "game.hed", folder}, scratch.path, options);
    const std::string lines = opening("game.hed", folder) + " 00000000  00000002  log.txt\n" +
                              "\nError: the entry would overwrite the tool's own output\n\n";
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, lines);
    EXPECT_EQ(read_file(volume.mount / typed / "log.txt"), lines);
}

// A console file removed after the shell opened it has no name that a path could take: it is no
// file whose name the listings must spell, and extracting again over the drive passes.
TEST(Fuse, AConsoleFileWithNoNameLeftIsReachedByNoEntry) {
    ScratchFolder scratch;
    FuseExfat volume(scratch.path);
    SKIP_UNLESS_FUSE(volume);
    write_file(scratch.path / "game.hed", header_bytes({{0, 2, "\\a.txt"}}));
    write_file(scratch.path / "game.wad", "ok");
    write_file(volume.mount / "out/a.txt", "edited");
    const std::string out = (volume.mount / "out").string();
    const std::string log = (volume.mount / "log.txt").string();
    RunOptions options;
    options.tracer = {"sh", "-c", "exec 3>\"$0\" && rm \"$0\" && exec \"$@\" >&3", log};
    const RunResult run = run_tool({"e", "game.hed", out}, scratch.path, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(volume.mount / "out/a.txt"), "ok");
    EXPECT_FALSE(fs::exists(log));
}

} // namespace
