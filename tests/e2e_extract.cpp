// Listing and extraction of archive pairs made here, byte for byte.
#include "runner.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A scratch folder holding game.hed, game.wad and the empty output folder out.
struct ArchiveFolder {
    ArchiveFolder(const std::string& header, const std::string& data) {
        write_file(scratch.path / "game.hed", header);
        write_file(scratch.path / "game.wad", data);
        fs::create_directory(out());
    }
    fs::path out() const {
        return scratch.path / "out";
    }
    RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) const {
        return run_tool(args, scratch.path, options);
    }
    ScratchFolder scratch;
};

std::string pattern(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(seed + static_cast<char>(i * 7));
    }
    return bytes;
}

// Data file bytes with `bytes` placed at `position`, zeros elsewhere.
void place(std::string& data, std::size_t position, const std::string& bytes) {
    if (data.size() < position + bytes.size()) {
        data.resize(position + bytes.size(), '\0');
    }
    data.replace(position, bytes.size(), bytes);
}

TEST(Extract, WritesEveryEntryAndItsFolders) {
    const std::string a = pattern(100, 'a');
    const std::string b = pattern(10000, 'b'); // more than one copy chunk
    const std::string c = std::string("line\r\nnext\r\n\x1a\0end", 17);
    std::string data;
    place(data, 0, a);
    place(data, 2048, b);
    place(data, 6 * 2048, c);
    const ArchiveFolder archive(header_bytes({{0, 100, "\\a.bin"},
                                              {1, 10000, "\\data\\lvl\\b.bin"},
                                              {6, 17, "\\data\\c.txt"},
                                              {6, 0, "\\empty"}}),
                                data);
    const RunResult run = archive.run({"e", "game.hed", "out"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, READ_OPENING +
                           " 00000000  00000064  a.bin\n"
                           " 00000800  00002710  data\\lvl\\b.bin\n"
                           " 00003000  00000011  data\\c.txt\n"
                           " 00003000  00000000  empty\n" +
                           count_line(4));
    EXPECT_EQ(after_banner(run.err), "");
    EXPECT_EQ(tree_listing(archive.out()),
              (std::vector<std::string>{"a.bin", "data/", "data/c.txt", "data/lvl/",
                                        "data/lvl/b.bin", "empty"}));
    EXPECT_EQ(read_file(archive.out() / "a.bin"), a);
    EXPECT_EQ(read_file(archive.out() / "data/lvl/b.bin"), b);
    EXPECT_EQ(read_file(archive.out() / "data/c.txt"), c);
    EXPECT_EQ(read_file(archive.out() / "empty"), "");
}

// A name reaches the console as text: no name can add a line to the table or send the terminal
// a command. The files are still made under their exact names.
TEST(Extract, ControlBytesInNamesArePrintedAsQuestionMarks) {
    const std::vector<std::string> names = {"readme.txt\n 00000800  00000010  evil.txt",
                                            "t\x1b]0;owned\x07", "caf\xe9\x7f\x01\x1f"};
    std::vector<RawEntry> entries;
    for (const std::string& name : names) {
        entries.push_back({0, 1, "\\" + name});
    }
    // Windows names hold no control bytes; there only the entries' names show them.
    const bool windows = tool_under_test.windows;
    const std::string archive = windows ? "game" : "g\x1b";
    const std::string folder = windows ? "out" : "o\tut";
    const std::string opening = windows ? READ_OPENING
                                        : "- read header file g?.hed\n- read wad file g?.wad\n"
                                          "- enter in folder o?ut\n" +
                                              TABLE_HEAD;
    ScratchFolder scratch;
    write_file(scratch.path / (archive + ".hed"), header_bytes(entries));
    write_file(scratch.path / (archive + ".wad"), "x");
    fs::create_directory(scratch.path / folder);
    const std::string lines = " 00000000  00000001  readme.txt? 00000800  00000010  evil.txt\n"
                              " 00000000  00000001  t?]0;owned?\n"
                              " 00000000  00000001  caf\xe9???\n";
    for (const char* command : {"l", "e"}) {
        const RunResult run = run_tool({command, archive + ".hed", folder}, scratch.path);
        if (windows) {
            // Windows allows no control byte in a name; the refusal shows the name as text too.
            const std::string first = "readme.txt? 00000800  00000010  evil.txt";
            EXPECT_EQ(run.status, 1) << command;
            EXPECT_EQ(run.out, opening + " 00000000  00000001  " + first + "\n\nError: the path " +
                                   first +
                                   " holds a character that Windows does not allow in names\n\n")
                << command;
            continue;
        }
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_EQ(run.out, opening + lines + count_line(3)) << command;
        EXPECT_EQ(after_banner(run.err), "") << command;
    }
    if (!windows) {
        for (const std::string& name : names) {
            EXPECT_EQ(read_file(scratch.path / folder / name), "x") << name;
        }
    }
}

// The UTF-8 form of a C1 control (C2 80 to C2 9F) is one control character too: CSI (U+009B)
// would send a terminal a command. A lone byte from 0x80 up is a letter of a code page.
TEST(Extract, C1ControlsInNamesArePrintedAsOneQuestionMark) {
    SKIP_ON_WINDOWS("these bytes are not all characters of a Windows code page");
    const std::vector<std::string> names = {"t\xc2\x9b"
                                            "2J",
                                            "\xc2\x80\xc2\x9f", "\xc2\xa0\x9b\xe9",
                                            "caf\xc3\xa9\xc2"};
    std::vector<RawEntry> entries;
    for (const std::string& name : names) {
        entries.push_back({0, 1, "\\d\\" + name});
    }
    ScratchFolder scratch;
    write_file(scratch.path / "game.hed", header_bytes(entries));
    write_file(scratch.path / "game.wad", "x");
    fs::create_directory(scratch.path / "out");
    const std::string lines = " 00000000  00000001  d\\t?2J\n"
                              " 00000000  00000001  d\\??\n"
                              " 00000000  00000001  d\\\xc2\xa0\x9b\xe9\n"
                              " 00000000  00000001  d\\caf\xc3\xa9\xc2\n";
    for (const char* command : {"l", "e"}) {
        const RunResult run = run_tool({command, "game.hed", "out"}, scratch.path);
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_EQ(run.out, READ_OPENING + lines + count_line(4)) << command;
        EXPECT_EQ(after_banner(run.err), "") << command;
    }
    for (const std::string& name : names) {
        EXPECT_EQ(read_file(scratch.path / "out/d" / name), "x") << name;
    }

    // A message shows a path the same way.
    write_file(scratch.path / "game.hed",
               header_bytes({{0, 1, "\\c\xc2\x9b\\f"}, {0, 1, "\\b\\f"}}));
    fs::create_directory(scratch.path / "out/c\xc2\x9b");
    fs::create_directory_symlink("c\xc2\x9b", scratch.path / "out/b");
    const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000001  c?\\f\n 00000000  00000001  b\\f\n" +
                           "\nError: the path b\\f lands on c?\\f, which this run already "
                           "extracted\n\n");
}

TEST(Extract, ListingPrintsTheSameTableAndMakesFoldersButNoFiles) {
    std::string data;
    place(data, 0, "abc");
    place(data, 2048, "defg");
    const ArchiveFolder archive(
        header_bytes({{0, 3, "\\top.txt"}, {1, 4, "\\sub\\deeper\\f"}, {1, 0, "\\..\\.."}}), data);
    // A name that cleans to nothing ends the listing after its line, as it ends extraction.
    for (const char* command : {"l", "e"}) {
        const RunResult run = archive.run({command, "game.hed", "out"});
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000003  top.txt\n"
                                          " 00000800  00000004  sub\\deeper\\f\n"
                                          " 00000800  00000000  \n")
            << command;
        EXPECT_EQ(after_banner(run.err), "\nError: No such file or directory\n") << command;
        if (std::string(command) == "l") {
            EXPECT_EQ(tree_listing(archive.out()),
                      (std::vector<std::string>{"sub/", "sub/deeper/"}));
        }
    }
}

// A name that names a folder (ending in a separator, or in a "." component) ends the listing
// after its line, as it ends extraction: no file's bytes can go there.
TEST(Extract, ANameThatNamesAFolderEndsListingAsItEndsExtraction) {
    for (const char* name : {"sub\\", "sub\\."}) {
        const ArchiveFolder archive(header_bytes({{0, 1, std::string("\\") + name}}), "x");
        for (const char* command : {"l", "e"}) {
            const RunResult run = archive.run({command, "game.hed", "out"});
            const std::string what = std::string(command) + " " + name;
            EXPECT_EQ(run.status, 1) << what;
            EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000001  " + name + "\n") << what;
            EXPECT_EQ(after_banner(run.err), "\nError: Is a directory\n") << what;
        }
    }
}

// Each entry gets its own folders, whatever folders the entry before it had: here the second
// entry's folder is a prefix of the first one's.
TEST(Extract, AFolderThatPrefixesThePreviousEntrysFolderIsMadeToo) {
    const ArchiveFolder archive(header_bytes({{0, 1, "\\a\\bc\\f"}, {1, 1, "\\a\\b\\g"}}),
                                std::string("f").append(2047, '\0') + "g");
    for (const char* command : {"l", "e"}) {
        const RunResult run = archive.run({command, "game.hed", "out"});
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_EQ(run.out, READ_OPENING +
                               " 00000000  00000001  a\\bc\\f\n 00000800  00000001  a\\b\\g\n" +
                               count_line(2))
            << command;
    }
    EXPECT_EQ(tree_listing(archive.out()),
              (std::vector<std::string>{"a/", "a/b/", "a/b/g", "a/bc/", "a/bc/f"}));
    EXPECT_EQ(read_file(archive.out() / "a/b/g"), "g");
}

TEST(Extract, AnExistingFileIsReplaced) {
    const ArchiveFolder archive(header_bytes({{0, 3, "\\f"}}), "new");
    write_file(archive.out() / "f", "an older and longer file");
    EXPECT_EQ(archive.run({"e", "game.hed", "out"}).status, 0);
    EXPECT_EQ(read_file(archive.out() / "f"), "new");
}

// A path that comes again after other entries replaces the file it made, and only that file.
TEST(Extract, APathRepeatedAfterOthersReplacesItsOwnFile) {
    const ArchiveFolder archive(
        header_bytes({{0, 1, "\\a.txt"}, {1, 1, "\\b.txt"}, {2, 1, "\\a.txt"}}),
        std::string("1").append(2047, '\0').append("2").append(2047, '\0').append("3"));
    const RunResult run = archive.run({"e", "game.hed", "out"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(read_file(archive.out() / "a.txt"), "3");
    EXPECT_EQ(read_file(archive.out() / "b.txt"), "2");
}

// The unit is decided on the second entry; each case names the byte the second entry is read
// from and what the entry lines show.
TEST(Extract, TheSecondEntryDecidesWhetherOffsetsCountBytes) {
    const struct {
        const char* what;
        std::uint32_t first_offset, first_size, second_offset;
        std::vector<std::string> seek_size;
        std::uint64_t first_at, second_at;
    } cases[] = {
        {"byte positions", 0, 100, 2048, {}, 0, 2048},
        {"offset not above the first size", 0, 900, 3, {}, 0, 3 * 2048},
        {"offset equal to the first size", 0, 100, 100, {}, 0, 100 * 2048},
        {"a first offset uses the given unit", 1, 100, 4096, {}, 2048, 4096},
        {"unit 1 never switches", 0, 100, 200, {"1"}, 0, 200},
        {"unit 512", 2, 100, 3, {"512"}, 1024, 1536},
        {"unit read the way atoi reads it", 1, 10, 2, {"16abc"}, 16, 32},
    };
    for (const auto& c : cases) {
        std::string data;
        place(data, c.first_at, std::string(c.first_size, 'f'));
        place(data, c.second_at, "second");
        const ArchiveFolder archive(
            header_bytes({{c.first_offset, c.first_size, "\\a"}, {c.second_offset, 6, "\\b"}}),
            data);
        std::vector<std::string> args{"e", "game.hed", "out"};
        args.insert(args.end(), c.seek_size.begin(), c.seek_size.end());
        const RunResult run = archive.run(args);
        char lines[200];
        std::snprintf(lines, sizeof lines, " %08llx  %08x  a\n %08llx  00000006  b\n",
                      static_cast<unsigned long long>(c.first_at), c.first_size,
                      static_cast<unsigned long long>(c.second_at));
        EXPECT_EQ(run.status, 0) << c.what;
        EXPECT_EQ(run.out, READ_OPENING + lines + count_line(2)) << c.what;
        EXPECT_EQ(read_file(archive.out() / "a"), std::string(c.first_size, 'f')) << c.what;
        EXPECT_EQ(read_file(archive.out() / "b"), "second") << c.what;
    }
}

// Positions past 4 GiB are sought in full; the data file is sparse, so nothing big is written.
TEST(Extract, ReadsEntriesBeyondFourGibibytes) {
    const std::uint64_t far = 0x100000000ULL; // 0x200000 units of 2048
    const ArchiveFolder archive(header_bytes({{0x200000, 4, "\\far"}, {0x200001, 3, "\\next"}}),
                                "");
    const int fd = open((archive.scratch.path / "game.wad").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "FAR!", 4, static_cast<off_t>(far)), 4);
    ASSERT_EQ(pwrite(fd, "NXT", 3, static_cast<off_t>(far + 2048)), 3);
    close(fd);
    const RunResult run = archive.run({"e", "game.hed", "out"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, READ_OPENING +
                           " 100000000  00000004  far\n"
                           " 100000800  00000003  next\n" +
                           count_line(2));
    EXPECT_EQ(read_file(archive.out() / "far"), "FAR!");
    EXPECT_EQ(read_file(archive.out() / "next"), "NXT");
}

TEST(Extract, TheTableEndsWithTheMarkerOrInsideANameField) {
    // Bytes after the end marker are never read.
    const ArchiveFolder marked(header_bytes({{0, 1, "\\a"}}) + "garbage", "x");
    RunResult run = marked.run({"e", "game.hed", "out"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000001  a\n" + count_line(1));

    // A header file that ends inside a name field ends the table after that entry.
    const std::string cut =
        le32(0) + le32(1) + "\\a" + std::string(2, '\0') + le32(1) + le32(1) + "\\par";
    const ArchiveFolder truncated(cut, std::string("x") + std::string(2047, '\0') + "y");
    run = truncated.run({"e", "game.hed", "out"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              READ_OPENING + " 00000000  00000001  a\n 00000800  00000001  par\n" + count_line(2));
    EXPECT_EQ(read_file(truncated.out() / "par"), "y");

    // Only the marker: an empty archive.
    const ArchiveFolder empty(le32(0xFFFFFFFFU), "");
    run = empty.run({"e", "game.hed", "out"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, READ_OPENING + count_line(0));
}

TEST(Extract, ANameFieldOfTheFullLengthIsTerminatedAfterItsBytes) {
    // 512 bytes without a terminator: the name is those bytes, and the next field follows.
    const std::string long_name = std::string("\\").append(511, 'n');
    const std::string header =
        le32(0) + le32(2) + long_name + le32(1) + le32(1) + name_field("\\b") + le32(0xFFFFFFFFU);
    std::string data = "AA";
    place(data, 2048, "B");
    const ArchiveFolder archive(header, data);
    const RunResult run = archive.run({"l", "game.hed", "out"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000002  " + long_name.substr(1) + "\n" +
                           " 00000800  00000001  b\n" + count_line(2));
}

} // namespace

namespace {

// Across file systems the kernel cannot copy, and ordinary reads do all the work.
TEST(Extract, CopiesBetweenFileSystems) {
    const fs::path shared_memory = "/dev/shm";
    if (!fs::is_directory(shared_memory) || tool_under_test.windows) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    std::string big(300000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i % 251);
    }
    const fs::path other = shared_memory / ("wadpair-test-" + std::to_string(::getpid()));
    fs::create_directories(other / "tree");
    write_file(other / "tree/big", big);
    write_file(other / "tree/small", "small");
    ScratchFolder scratch;
    const RunResult build = run_tool({"b", "new.hed", (other / "tree").string()}, scratch.path);
    EXPECT_EQ(build.status, 0) << build.out;
    fs::remove_all(other);
    EXPECT_EQ(read_file(scratch.path / "new.wad"),
              big + std::string(2048 - big.size() % 2048, '\0') + "small");

    fs::create_directories(other / "out");
    const RunResult extract = run_tool({"e", "new.hed", (other / "out").string()}, scratch.path);
    EXPECT_EQ(extract.status, 0) << extract.out;
    EXPECT_EQ(read_file(other / "out/big"), big);
    EXPECT_EQ(read_file(other / "out/small"), "small");
    fs::remove_all(other);
}

} // namespace
