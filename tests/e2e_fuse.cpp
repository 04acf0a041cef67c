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

// Entries D\x, d\y, D\y: the folder d is D under a folded name, which proves nothing there, so
// d\y is refused, and no file of D is written through it.
TEST(Fuse, AFolderReachedByAFoldedNameIsAnotherName) {
    ScratchFolder scratch;
    FuseExfat volume(scratch.path);
    SKIP_UNLESS_FUSE(volume);
    write_file(scratch.path / "game.hed",
               header_bytes({{0, 1, "\\D\\x"}, {1, 1, "\\d\\y"}, {2, 1, "\\D\\y"}}));
    write_file(scratch.path / "game.wad",
               "1" + std::string(2047, '\0') + "2" + std::string(2047, '\0') + "3");
    fs::create_directory(volume.mount / "out");
    const std::string out = (volume.mount / "out").string();
    const RunResult run = run_tool({"e", "game.hed", out}, scratch.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, opening("game.hed", out) +
                           " 00000000  00000001  D\\x\n 00000800  00000001  d\\y\n" +
                           "\nError: the path d\\y leads to a file under another name\n\n");
    EXPECT_EQ(read_file(volume.mount / "out/D/x"), "1");
    EXPECT_FALSE(fs::exists(volume.mount / "out/D/y"));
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

// Looks that fail are no answers: a status of the file system that cannot be asked, and a folder
// that cannot be listed for its names, end the run with their own reasons.
TEST(Fuse, AFailedLookEndsTheRunWithItsReason) {
    ScratchFolder scratch;
    FuseExfat volume(scratch.path);
    SKIP_UNLESS_FUSE(volume);
    if (const std::string why = resolution_unavailable(WALK_RESOLUTION); !why.empty()) {
        GTEST_SKIP() << why;
    }
    write_file(scratch.path / "game.hed", header_bytes({{0, 3, "\\sub\\f"}}));
    write_file(scratch.path / "game.wad", "new");
    const std::string out = (volume.mount / "out").string();
    write_file(volume.mount / "out/sub/f", "old");
    for (const char* call : {"fstatfs", "getdents64"}) {
        const RunResult run = run_tool(
            {"e", "game.hed", out}, scratch.path,
            traced("/dev/null", call, {"-e", std::string("inject=") + call + ":error=EIO"}));
        EXPECT_EQ(run.status, 1) << call;
        EXPECT_EQ(after_banner(run.err), "\nError: Input/output error\n") << call;
        EXPECT_EQ(read_file(volume.mount / "out/sub/f"), "old") << call;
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
    write_file(scratch.path / "game.wad", "1" + std::string(2047, '\0') + "2");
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
    ScratchFolder scratch;
    FuseExfat volume(scratch.path);
    SKIP_UNLESS_FUSE(volume);
    std::string deep;
    for (int i = 0; i < 60; ++i) {
        deep += "\\d";
    }
    deep += "\\f";
    write_file(scratch.path / "game.hed",
               header_bytes({{0, 1, "\\a"}, {0, 1, "\\b"}, {0, 1, deep}}));
    write_file(scratch.path / "game.wad", "x");
    const std::string out = (volume.mount / "out").string();
    fs::create_directory(out);
    RunOptions options;
    options.descriptor_limit = 9;
    for (int run_number = 1; run_number <= 2; ++run_number) {
        const RunResult run = run_tool({"e", "game.hed", out}, scratch.path, options);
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

} // namespace
