// Building archive pairs from folder trees, and reading them back.
#include "runner.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string ALREADY_EXISTS =
    "\nError: the output file already exists, delete it and relaunch this tool\n\n";

std::string opening(const std::string& folder = "tree") {
    return "- write header file new.hed\n- write wad file new.wad\n- enter in folder " + folder +
           "\n" + TABLE_HEAD;
}

// A scratch folder with the input folder `tree` in it; the archive is built beside it.
struct BuildFolder {
    BuildFolder() {
        fs::create_directory(tree());
    }
    fs::path tree() const {
        return scratch.path / "tree";
    }
    void add(const std::string& name, const std::string& bytes) const {
        write_file(tree() / name, bytes);
    }
    RunResult build(const std::vector<std::string>& extra = {},
                    const RunOptions& options = {}) const {
        std::vector<std::string> args{"b", "new.hed", "tree"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_tool(args, scratch.path, options);
    }
    std::string header() const {
        return read_file(scratch.path / "new.hed");
    }
    std::string data() const {
        return read_file(scratch.path / "new.wad");
    }
    ScratchFolder scratch;
};

TEST(Build, AnEmptyFolderGivesOnlyTheEndMarker) {
    const BuildFolder folder;
    fs::create_directories(folder.tree() / "empty/emptier"); // empty folders leave no trace
    const RunResult run = folder.build();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, opening() + count_line(0));
    EXPECT_EQ(after_banner(run.err), "");
    EXPECT_EQ(folder.header(), "\xFF\xFF\xFF\xFF");
    EXPECT_EQ(folder.data(), "");
}

TEST(Build, WritesTheExactBytesOfBothFiles) {
    const BuildFolder folder;
    const std::string a(100, 'a');
    folder.add("a", a);
    folder.add("b", "0123456789");
    folder.add("c/empty", "");
    folder.add("c/x y.z.txt", "spaces");
    folder.add(".cfg", "cfg");
    const RunResult run = folder.build();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, opening() +
                           " 00000000  00000003  .cfg\n"
                           " 00000800  00000064  a\n"
                           " 00001000  0000000a  b\n"
                           " 00001800  00000000  c\\empty\n"
                           " 00001800  00000006  c\\x y.z.txt\n" +
                           count_line(5));
    EXPECT_EQ(folder.header(), header_bytes({{0, 3, "\\cfg"},
                                             {1, 100, "\\a"},
                                             {2, 10, "\\b"},
                                             {3, 0, "\\c\\empty"},
                                             {3, 6, "\\c\\x y.z.txt"}}));
    const std::string fill = std::string(2048 - 3, '\0');
    EXPECT_EQ(folder.data(), "cfg" + fill + a + std::string(2048 - 100, '\0') + "0123456789" +
                                 std::string(2048 - 10, '\0') + "spaces");
}

TEST(Build, TheUnitSetsTheAlignment) {
    for (const char* unit : {"1", "512"}) {
        const BuildFolder folder;
        folder.add("a", std::string(100, 'a'));
        folder.add("b", "bb");
        folder.add("c", "c");
        const RunResult run = folder.build({unit});
        EXPECT_EQ(run.status, 0);
        if (std::string(unit) == "1") {
            EXPECT_EQ(run.out, opening() + " 00000000  00000064  a\n 00000064  00000002  b\n" +
                                   " 00000066  00000001  c\n" + count_line(3));
            EXPECT_EQ(folder.header(),
                      header_bytes({{0, 100, "\\a"}, {100, 2, "\\b"}, {102, 1, "\\c"}}));
            EXPECT_EQ(folder.data(), std::string(100, 'a') + "bbc");
        } else {
            EXPECT_EQ(run.out, opening() + " 00000000  00000064  a\n 00000200  00000002  b\n" +
                                   " 00000400  00000001  c\n" + count_line(3));
            EXPECT_EQ(folder.header(),
                      header_bytes({{0, 100, "\\a"}, {1, 2, "\\b"}, {2, 1, "\\c"}}));
            EXPECT_EQ(folder.data(), std::string(100, 'a') + std::string(412, '\0') + "bb" +
                                         std::string(510, '\0') + "c");
        }
    }
}

TEST(Build, TakesNamesInTheOrderNtfsGivesAndDescendsWhereAFolderIsMet) {
    const BuildFolder folder;
    for (const char* name : {"b", "a_b", "ab", "Ab", "A"}) {
        folder.add(name, "");
    }
    folder.add("AA/inner", "");
    folder.add("Z", "");
    const RunResult run = folder.build();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, opening() +
                           " 00000000  00000000  A\n"
                           " 00000000  00000000  AA\\inner\n"
                           " 00000000  00000000  Ab\n"
                           " 00000000  00000000  ab\n"
                           " 00000000  00000000  a_b\n"
                           " 00000000  00000000  b\n"
                           " 00000000  00000000  Z\n" +
                           count_line(7));
}

TEST(Build, NeverReplacesAnExistingFile) {
    const BuildFolder folder;
    folder.add("a", "a");
    // A name that exists but cannot be opened for reading counts as existing too.
    fs::create_symlink("nowhere", folder.scratch.path / "new.hed");
    RunResult run = folder.build();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "- write header file new.hed\n" + ALREADY_EXISTS);
    EXPECT_TRUE(fs::is_symlink(folder.scratch.path / "new.hed"));
    fs::remove(folder.scratch.path / "new.hed");

    // Refused at the data file: the new header file stays behind, empty...
    write_file(folder.scratch.path / "new.wad", "keep me");
    run = folder.build();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "- write header file new.hed\n- write wad file new.wad\n" + ALREADY_EXISTS);
    EXPECT_EQ(folder.header(), "");
    EXPECT_EQ(folder.data(), "keep me");

    // ...so the next run is refused at the header file.
    run = folder.build();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "- write header file new.hed\n" + ALREADY_EXISTS);
    EXPECT_EQ(after_banner(run.err), "");
}

TEST(Build, LeavesTheArchiveItselfOutWhenItLiesInTheFolder) {
    const BuildFolder folder;
    folder.add("a", "abc");
    RunResult run = run_tool({"b", "tree/new.hed", "tree"}, folder.scratch.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "- write header file tree/new.hed\n- write wad file tree/new.wad\n"
                       "- enter in folder tree\n" +
                           TABLE_HEAD + " 00000000  00000003  a\n" + count_line(1));
    EXPECT_EQ(read_file(folder.tree() / "new.wad"), "abc");

    // The names alone do not decide: an older pair of that name is archived like any file.
    run = run_tool({"b", "other.hed", "."}, folder.tree());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "- write header file other.hed\n- write wad file other.wad\n"
                       "- enter in folder .\n" +
                           TABLE_HEAD + " 00000000  00000003  a\n" +
                           " 00000800  00000010  new.hed\n 00001000  00000003  new.wad\n" +
                           count_line(3));
}

TEST(Build, SkipsWhatIsNotARegularFileAndFollowsLinks) {
    SKIP_ON_WINDOWS("pipes and symbolic links are the build machine's, not Windows'");
    const BuildFolder folder;
    folder.add("data/f", "file");
    ASSERT_EQ(mkfifo((folder.tree() / "pipe").c_str(), 0600), 0);
    fs::create_symlink("data/f", folder.tree() / "link");
    fs::create_directory_symlink("data", folder.tree() / "linked");
    const RunResult run = folder.build();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, opening() +
                           " 00000000  00000004  data\\f\n"
                           " 00000800  00000004  link\n"
                           " 00001000  00000004  linked\\f\n"
                           "- skip pipe: not a regular file\n" +
                           count_line(3));
}

TEST(Build, AFileThatCannotBeOpenedEndsTheRun) {
    SKIP_ON_WINDOWS("Wine does not list a dangling symbolic link");
    const BuildFolder folder;
    folder.add("a", "a");
    fs::create_symlink("nowhere", folder.tree() / "dangling");
    folder.add("z", "z");
    const RunResult run = folder.build();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, opening() + " 00000000  00000001  a\n 00000800  00000000  dangling\n");
    EXPECT_EQ(after_banner(run.err), "\nError: No such file or directory\n");
}

TEST(Build, AMissingInputFolderLeavesBothFilesEmpty) {
    const BuildFolder folder;
    const RunResult run = run_tool({"b", "new.hed", "missing"}, folder.scratch.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "- write header file new.hed\n- write wad file new.wad\n- enter in folder missing\n");
    EXPECT_EQ(after_banner(run.err), "\nError: No such file or directory\n");
    EXPECT_EQ(folder.header(), "");
    EXPECT_EQ(folder.data(), "");
}

TEST(Build, RefusesAFileOfFourGibibytes) {
    const BuildFolder folder;
    folder.add("a", "a");
    folder.add("big", "");
    fs::resize_file(folder.tree() / "big", 0x100000000ULL); // sparse: nothing is written
    const RunResult run = folder.build();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, opening() + " 00000000  00000001  a\n" +
                           "\nError: big is 4 GiB or larger, too big for a wad archive\n\n");
    EXPECT_EQ(folder.data(), "a");
}

TEST(Build, RefusesAPathTooLongForTheNameField) {
    SKIP_ON_WINDOWS("Windows' own path limit of 260 characters comes first");
    // A relative path of 510 characters fills a 512-byte name field exactly; 511 do not fit.
    const std::string folders = std::string(200, 'd') + "/" + std::string(200, 'e') + "/";
    const std::string fits = folders + std::string(510 - folders.size(), 'f');
    const std::string too_long = folders + std::string(511 - folders.size(), 'g');
    std::string shown = too_long;
    std::replace(shown.begin(), shown.end(), '/', '\\');

    const BuildFolder folder;
    folder.add(fits, "fits");
    RunResult run = folder.build();
    EXPECT_EQ(run.status, 0);
    fs::create_directory(folder.scratch.path / "out");
    run = run_tool({"e", "new.hed", "out"}, folder.scratch.path);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(read_file(folder.scratch.path / "out" / fits), "fits");

    const BuildFolder other;
    other.add(too_long, "no");
    run = other.build();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              opening() + "\nError: the path " + shown + " is too long for a wad archive\n\n");
}

// A chain of folders whose path is longer than the system takes in one call: one that holds no
// file adds nothing and the walk goes on past it; a file at its bottom is too long for a name
// field like any other.
TEST(Build, FoldersDeeperThanTheSystemsPathLimitAddOnlyTheirFiles) {
    SKIP_ON_WINDOWS("Windows has path limits of its own");
    constexpr int depth = 1000; // 5000 bytes of path, beyond PATH_MAX
    // Made and taken apart a folder at a time: no path of the chain's full length is ever used.
    const auto make_chain = [](const fs::path& top, const char* file) {
        int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
        for (int level = 0; level < depth && fd >= 0; ++level) {
            mkdirat(fd, "dddd", 0700);
            const int next = openat(fd, "dddd", O_RDONLY | O_DIRECTORY);
            close(fd);
            fd = next;
        }
        ASSERT_GE(fd, 0);
        if (file != nullptr) {
            const int made = openat(fd, file, O_WRONLY | O_CREAT, 0600);
            EXPECT_EQ(write(made, "deep", 4), 4);
            close(made);
        }
        close(fd);
    };
    const auto remove_chain = [](const fs::path& top) {
        const fs::path chain = top / "dddd";
        const fs::path lifted = top / "lifted";
        while (fs::exists(chain / "dddd")) {
            fs::rename(chain / "dddd", lifted);
            fs::remove_all(chain);
            fs::rename(lifted, chain);
        }
        fs::remove_all(chain);
    };
    std::string chain_path;
    for (int level = 0; level < depth; ++level) {
        chain_path += "dddd\\";
    }

    const BuildFolder empty;
    make_chain(empty.tree(), nullptr);
    empty.add("z", "zed");
    RunResult run = empty.build();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, opening() + " 00000000  00000003  z\n" + count_line(1));
    EXPECT_EQ(after_banner(run.err), "");
    EXPECT_EQ(empty.header(), header_bytes({{0, 3, "\\z"}}));
    remove_chain(empty.tree());

    const BuildFolder holding;
    make_chain(holding.tree(), "f");
    holding.add("z", "zed");
    run = holding.build();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, opening() + "\nError: the path " + chain_path +
                           "f is too long for a wad archive\n\n");
    EXPECT_EQ(after_banner(run.err), "");
    remove_chain(holding.tree());

    // A link back to a folder on the way would make the walk go on for ever: down there as
    // nearer the top, it ends the build as a loop of links.
    const BuildFolder looping;
    make_chain(looping.tree(), nullptr);
    {
        const int fd = open(looping.tree().c_str(), O_RDONLY | O_DIRECTORY);
        int at = fd;
        for (int level = 0; level < depth && at >= 0; ++level) {
            const int next = openat(at, "dddd", O_RDONLY | O_DIRECTORY);
            close(at);
            at = next;
        }
        ASSERT_GE(at, 0);
        EXPECT_EQ(symlinkat("..", at, "up"), 0);
        close(at);
    }
    run = looping.build();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, opening());
    EXPECT_EQ(after_banner(run.err), "\nError: Too many levels of symbolic links\n");
    remove_chain(looping.tree());

    const BuildFolder shallow;
    fs::create_directories(shallow.tree() / "d");
    fs::create_directory_symlink(".", shallow.tree() / "d/loop");
    run = shallow.build();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(after_banner(run.err), "\nError: Too many levels of symbolic links\n");
}

// Building holds a descriptor only for the file it copies: a tree of many files builds at a low
// descriptor limit.
TEST(Build, ManyFilesBuildAtALowDescriptorLimit) {
    SKIP_ON_WINDOWS("the descriptor limit is the build machine's");
    SKIP_UNLESS_RUN_DIRECTLY();
    const BuildFolder folder;
    for (unsigned i = 0; i < 40; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "f%02u", i);
        folder.add(name, "x");
    }
    RunOptions limited;
    limited.descriptor_limit = 12;
    const RunResult run = folder.build({}, limited);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(after_banner(run.err), "");
    EXPECT_NE(run.out.find(count_line(40)), std::string::npos) << run.out;
}

TEST(Build, WriteFailuresOfEitherFileEndTheRun) {
    SKIP_ON_WINDOWS("Wine does not apply the file-size limit");
    RunOptions limited;
    limited.file_size_limit = 4096;
    // The data file passes the limit on the second file.
    const BuildFolder data;
    data.add("a", std::string(3000, 'a'));
    data.add("b", std::string(3000, 'b'));
    RunResult run = data.build({}, limited);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, opening() + " 00000000  00000bb8  a\n 00001000  00000bb8  b\n");
    EXPECT_EQ(after_banner(run.err), "\nError: File too large\n");

    // Empty files at unit 1 leave the data file empty while the header file grows.
    const BuildFolder header;
    for (int i = 0; i < 300; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "file%03d-with-a-long-name", i);
        header.add(name, "");
    }
    run = header.build({"1"}, limited);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(after_banner(run.err), "\nError: File too large\n");
    EXPECT_EQ(run.out.find("files extracted"), std::string::npos);
    EXPECT_EQ(run.out.compare(0, opening().size(), opening()), 0);
    EXPECT_EQ(header.data(), "");
}

// Trees come back byte for byte through build and extract at every unit, and building the same
// tree twice gives the same pair.
TEST(Build, RoundTripsAndIsReproducible) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"readme.txt", "read me\r\n"},
        {"empty", ""},
        {"levels/one/map data.bin", std::string(5000, '\x7f')},
        {"levels/one/.hidden", "h"},
        {"levels/two/empty", ""},
        {"levels/two/a.b.c", std::string("\0\1\2\3", 4)},
        {"sounds/loud.wav", std::string(2048, 'w')},
        {"sounds/z", std::string(2049, 'z')},
    };
    for (const char* unit : {"2048", "1", "512"}) {
        const BuildFolder first;
        const BuildFolder second;
        for (const auto& [name, bytes] : files) {
            first.add(name, bytes);
            second.add(name, bytes);
        }
        ASSERT_EQ(first.build({unit}).status, 0) << unit;
        ASSERT_EQ(second.build({unit}).status, 0) << unit;
        EXPECT_EQ(first.header(), second.header()) << unit;
        EXPECT_EQ(first.data(), second.data()) << unit;

        fs::create_directory(first.scratch.path / "out");
        const RunResult run = run_tool({"e", "new.hed", "out", unit}, first.scratch.path);
        EXPECT_EQ(run.status, 0) << unit;
        EXPECT_EQ(tree_listing(first.scratch.path / "out"), tree_listing(first.tree())) << unit;
        for (const auto& [name, bytes] : files) {
            EXPECT_EQ(read_file(first.scratch.path / "out" / name), bytes) << unit << " " << name;
        }
    }
}

} // namespace

namespace {

// An entry holds exactly the bytes its size says. A pseudo-file reports a size of 0 and then
// yields bytes: stored as it is, it would shift every entry after it. The page map yields more
// than any disk holds; the file-size limit makes a build that copied it all fail soon instead.
TEST(Build, APseudoFileEndsTheRunAtItsFirstBytes) {
    SKIP_ON_WINDOWS("procfs is Linux's");
    for (const char* pseudo : {"/proc/self/status", "/proc/self/pagemap"}) {
        if (!fs::exists(pseudo)) {
            GTEST_SKIP() << "no " << pseudo << " here";
        }
        const BuildFolder folder;
        fs::create_symlink(pseudo, folder.tree() / "a");
        folder.add("b", "bee");
        RunOptions limited;
        limited.file_size_limit = 1 << 20;
        const RunResult run = folder.build({}, limited);
        EXPECT_EQ(run.status, 1) << pseudo;
        EXPECT_EQ(run.out, opening() + " 00000000  00000000  a\n" +
                               "\nError: a changed while it was read\n\n")
            << pseudo;
        EXPECT_EQ(after_banner(run.err), "") << pseudo;
    }
}

// A file large enough to go through the kernel, and the file after it: the second entry's
// offset, the fill before it and its bytes all depend on counting what the kernel copied.
TEST(Build, TheEntryAfterAKernelCopyStartsWhereItShould) {
    const BuildFolder folder;
    std::string big(70000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i % 253);
    }
    folder.add("big", big);
    folder.add("small", "small");
    const RunResult run = folder.build();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              opening() + " 00000000  00011170  big\n 00011800  00000005  small\n" + count_line(2));
    EXPECT_EQ(folder.header(), header_bytes({{0, 70000, "\\big"}, {35, 5, "\\small"}}));
    EXPECT_EQ(folder.data(), big + std::string(35 * 2048 - 70000, '\0') + "small");
}

// Names that would not come back from the archive as they went in are refused before anything
// is written for them.
TEST(Build, NamesThatCannotComeBackAreRefused) {
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::string lines; // the entry lines before the refusal
        std::string error;
        bool posix_only;
    } cases[] = {
        {"a backslash in a file name",
         {{"a\\b", "x"}},
         "",
         "the name a\\b holds a backslash, which a wad archive reads as a folder boundary",
         true},
        {"a backslash in a folder name, below",
         {{"sub/x\\y/f", "x"}},
         "",
         "the name sub/x\\y holds a backslash, which a wad archive reads as a folder boundary",
         true},
        {"a top-level file of dots",
         {{"...", "x"}},
         "",
         "the name ... is only dots, which a wad archive cannot hold",
         true},
        {"a top-level folder of dots",
         {{".../f", "x"}},
         "",
         "the name ... is only dots, which a wad archive cannot hold",
         true},
        {"a dotted name beside the plain one",
         {{".cfg", "1"}, {"cfg", "2"}},
         " 00000000  00000001  .cfg\n",
         ".cfg and cfg would be stored under one name in a wad archive",
         false},
        {"two dotted names",
         {{"..x", "1"}, {".x", "2"}},
         " 00000000  00000001  ..x\n",
         "..x and .x would be stored under one name in a wad archive",
         false},
        {"a dotted folder beside the plain one",
         {{".d/f", "1"}, {"d/g", "2"}},
         " 00000000  00000001  .d\\f\n",
         ".d and d would be stored under one name in a wad archive",
         false},
        // Reading turns a name that begins with two dots, or whose second character is a colon,
        // into one that begins with an underscore; the underscored name may be there too.
        {"two dots beginning a name below",
         {{"sub/..x", "1"}, {"sub/_.x", "2"}},
         "",
         "the name sub/..x would be extracted as sub\\_.x",
         false},
        {"a name below of only dots",
         {{"sub/...", "1"}},
         "",
         "the name sub/... would be extracted as sub\\_..",
         true},
        {"a colon second, at the top",
         {{"a:b", "1"}, {"_:b", "2"}},
         "",
         "the name a:b would be extracted as _:b",
         true},
        {"a colon second, in a folder's name",
         {{"m/f", "1"}, {"m/x:y/g", "2"}},
         " 00000000  00000001  m\\f\n",
         "the name m/x:y would be extracted as m\\_:y",
         true},
        {"control bytes in a refused name",
         {{"\x1b:\n", "1"}},
         "",
         "the name ?:? would be extracted as _:?",
         true},
    };
    for (const auto& c : cases) {
        if (c.posix_only && tool_under_test.windows) {
            continue; // Windows names hold no backslash, and it drops a name's trailing dots
        }
        const BuildFolder folder;
        for (const auto& [name, bytes] : c.files) {
            folder.add(name, bytes);
        }
        const RunResult run = folder.build();
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.out, opening() + c.lines + "\nError: " + c.error + "\n\n") << c.what;
        EXPECT_EQ(after_banner(run.err), "") << c.what;
        if (c.lines.empty()) {
            EXPECT_EQ(folder.header(), "") << c.what; // nothing of the refused item
            EXPECT_EQ(folder.data(), "") << c.what;
        }
    }

    // Below the top level nothing is dropped from a name, so these two stay apart; and at the
    // top, leading dots are dropped before the name is judged.
    const BuildFolder folder;
    folder.add("sub/.cfg", "1");
    folder.add("sub/cfg", "2");
    folder.add("..x", "3");
    const RunResult run = folder.build({"1"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(folder.header(),
              header_bytes({{0, 1, "\\x"}, {1, 1, "\\sub\\.cfg"}, {2, 1, "\\sub\\cfg"}}));
}

// Windows drops the dots and spaces that end a name, so a file named so there (by another system,
// or through the long form of its path) could not come back, nor be read by its name.
TEST(Build, NamesEndingInADotOrASpaceAreRefusedOnWindows) {
    const struct {
        const char* file;
        const char* name; // as the message names it
    } cases[] = {{"dot.", "dot."}, {"lvl /f", "lvl "}, {"sub/x. ", "sub/x. "}};
    for (const auto& c : cases) {
        const BuildFolder folder;
        folder.add(c.file, "x");
        const RunResult run = folder.build();
        if (tool_under_test.windows) {
            EXPECT_EQ(run.status, 1) << c.file;
            EXPECT_EQ(run.out, opening() + "\nError: the name " + c.name +
                                   " ends in a dot or a space, which Windows drops\n\n")
                << c.file;
            EXPECT_EQ(folder.header(), "") << c.file;
        } else {
            EXPECT_EQ(run.status, 0) << c.file;
        }
    }
}

// A name is printed as text whatever bytes it holds, and stored exactly as it is.
TEST(Build, ControlBytesInNamesArePrintedAsQuestionMarks) {
    SKIP_ON_WINDOWS("Windows names hold no control bytes");
    const BuildFolder folder;
    folder.add("a\n 00000800  00000010  b", "1");
    folder.add("t\x1b]0;x\x07\x7f\xe9", "2");
    ASSERT_EQ(mkfifo((folder.tree() / "p\x01").c_str(), 0600), 0);
    const RunResult run = folder.build({"1"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, opening() +
                           " 00000000  00000001  a? 00000800  00000010  b\n"
                           "- skip p?: not a regular file\n"
                           " 00000001  00000001  t?]0;x??\xe9\n" +
                           count_line(2));
    EXPECT_EQ(folder.header(), header_bytes({{0, 1, "\\a\n 00000800  00000010  b"},
                                             {1, 1, "\\t\x1b]0;x\x07\x7f\xe9"}}));
}

} // namespace
