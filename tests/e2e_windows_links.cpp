// What the Windows build shows of identities and links under Wine: each folder of an entry's path
// is held once judged and written in through its handle; files are one file where they are shown
// to be; what stands at a name is named as what it is.
#include "runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Whether strace may trace the Windows build here; a reason to skip when not.
std::string tracing_unavailable() {
    static const bool can_trace = std::system("strace -o /dev/null true >/dev/null 2>&1") == 0;
    return can_trace ? std::string() : "needs strace, allowed to trace";
}

// Runs a Windows program (cmd, say) with `args` in `cwd`, as the tool is run, and returns its
// status.
int run_windows_program(const std::vector<std::string>& args, const fs::path& cwd) {
    std::string command = "cd '" + cwd.string() + "' &&";
    for (std::size_t i = 0; i + 1 < tool_under_test.command.size(); ++i) {
        command += " '" + tool_under_test.command[i] + "'";
    }
    for (const std::string& arg : args) {
        command += " '" + arg + "'";
    }
    command += " >/dev/null 2>&1 </dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Text as a Windows program writes it to a file, read with plain line breaks.
std::string with_plain_line_breaks(const std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') {
            plain += text[i];
        }
    }
    return plain;
}

// The index of a file, as Wine gives it to Windows programs.
ino_t index_of(const fs::path& file) {
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

// A folder of an entry's path is the folder judged for the whole run: while the entry before is
// written in it, another process renames it and puts a link to a folder outside in its place. The
// next entry there goes into the folder judged, wherever it is now, never through the link. And
// while the tool holds it, no Windows program may rename it.
TEST(Windows, AFolderJudgedIsTheFolderWrittenInWhateverItsPathNamesLater) {
    SKIP_UNLESS_WINDOWS("Linux holds its folders' descriptors, and has races of its own");
    if (const std::string why = tracing_unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string big(100000, 'x');
    const ArchivePair pair({{0, 100000, "\\a\\x"}, {49, 3, "\\a\\y"}},
                           big + std::string(49 * 2048 - 100000, '\0') + "new");
    fs::create_directory(pair.work() / "outside");
    // The first write to a\x holds the tool for a while, long after the change is made.
    RunOptions options;
    options.tracer = {"strace",
                      "-f",
                      "-qq",
                      "-o",
                      "/dev/null",
                      "-P",
                      (pair.out() / "a/x").string(),
                      "-e",
                      "trace=write",
                      "-e",
                      "inject=write:delay_exit=4000000:when=1"};
    std::atomic<bool> over = false;
    int windows_move = -1;
    bool changed = false;
    std::thread changer([&] {
        const fs::path x = pair.out() / "a/x";
        std::error_code error;
        while (!over && (!fs::exists(x, error) || fs::file_size(x, error) == 0)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (over) {
            return;
        }
        windows_move = run_windows_program({"cmd", "/c", "move", "out\\a", "out\\b"}, pair.work());
        // Where the Windows program could move it, the folder is moved on from there.
        const fs::path from = fs::exists(pair.out() / "a") ? pair.out() / "a" : pair.out() / "b";
        fs::rename(from, pair.out() / "moved", error);
        fs::create_directory_symlink("../outside", pair.out() / "a", error);
        changed = true;
    });
    const RunResult run = pair.run("e", options);
    over = true;
    changer.join();
    ASSERT_TRUE(changed) << "the tool was never held at its first write";
    EXPECT_NE(windows_move, 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  000186a0  a\\x\n 00018800  00000003  a\\y\n" +
                           count_line(2));
    EXPECT_TRUE(fs::is_empty(pair.work() / "outside"));
    EXPECT_EQ(read_file(pair.out() / "moved/x"), big);
    EXPECT_EQ(read_file(pair.out() / "moved/y"), "new");
    EXPECT_FALSE(fs::exists(pair.out() / "b"));
}

// The numbers of read and pread64 on x86_64, for held_in_call.
const std::vector<long> READ_CALLS = {0, 17};

// What stands at an entry's name is held while the tool reads it, to tell whether it holds the
// entry's bytes already, and no Windows program may remove it meanwhile: a file that is no longer
// there is never taken for the entry's. Here it holds the entry's bytes already, and is kept.
TEST(Windows, AFileTheToolReadsNoWindowsProgramRemoves) {
    SKIP_UNLESS_WINDOWS("the sharing of a file is Windows'");
    if (const std::string why = tracing_unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string big(100000, 'b');
    const ArchivePair pair({{0, 100000, "\\big.bin"}}, big);
    write_file(pair.out() / "big.bin", big);
    RunOptions options;
    options.tracer = {"strace",
                      "-f",
                      "-qq",
                      "-o",
                      "/dev/null",
                      "-P",
                      (pair.out() / "big.bin").string(),
                      "-e",
                      "trace=read,pread64",
                      "-e",
                      "inject=read:delay_exit=3000000:when=1",
                      "-e",
                      "inject=pread64:delay_exit=3000000:when=1"};
    std::atomic<bool> over = false;
    bool tried = false;
    std::thread remover([&] {
        while (!over && !held_in_call(pair.out() / "big.bin", READ_CALLS)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!over) {
            (void)run_windows_program({"cmd", "/c", "del", "out\\big.bin"}, pair.work());
            tried = true;
        }
    });
    const RunResult run = pair.run("e", options);
    over = true;
    remover.join();
    ASSERT_TRUE(tried) << "the tool was never held at its first read";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  000186a0  big.bin\n" + count_line(1));
    EXPECT_EQ(read_file(pair.out() / "big.bin"), big);
}

// A file replaced by its entry keeps its hidden and system attributes, which Windows programs
// set and read with attrib (Wine's attrib sets one attribute a call).
TEST(Windows, AReplacedFileKeepsItsAttributes) {
    SKIP_UNLESS_WINDOWS("the attributes are Windows'");
    const ArchivePair pair({{0, 3, "\\f"}}, "new");
    write_file(pair.out() / "f", "old");
    const auto attributes = [&pair] {
        if (run_windows_program({"cmd", "/c", "attrib out\\f > attributes.txt"}, pair.work()) !=
            0) {
            return std::string("(attrib failed)");
        }
        const std::string shown = read_file(pair.work() / "attributes.txt");
        return shown.substr(0, shown.find(':'));
    };
    for (const char* attribute : {"+h", "+s"}) {
        ASSERT_EQ(run_windows_program({"cmd", "/c", "attrib", attribute, "out\\f"}, pair.work()),
                  0);
    }
    const std::string before = attributes();
    ASSERT_NE(before.find('H'), std::string::npos) << before;
    ASSERT_NE(before.find('S'), std::string::npos) << before;
    const RunResult run = pair.run("e");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000003  f\n" + count_line(1));
    EXPECT_EQ(read_file(pair.out() / "f"), "new");
    EXPECT_EQ(attributes(), before);
}

// A file that an entry replaced is the one a later path that folds to its name lands on: the
// replacement's identity is the new file's.
TEST(Windows, AReplacedFileIsThisRunsOwn) {
    SKIP_UNLESS_WINDOWS("the folding of names is Windows'");
    const ArchivePair pair({{0, 1, "\\a"}, {1, 1, "\\A"}},
                           std::string("1").append(2047, '\0').append("2"));
    write_file(pair.out() / "a", "old");
    const RunResult run = pair.run("e");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000001  a\n 00000800  00000001  A\n" +
                           "\nError: the path A lands on a, which this run already extracted\n\n");
    EXPECT_EQ(read_file(pair.out() / "a"), "1");
}

// Past the number of folders the tool holds, the one used least recently is let go, and judged
// again when an entry needs it again; one still held costs no second look. Wine's trace of its
// file calls counts the looks: each is an NtCreateFile of the folder's name in its parent's
// handle, where the making of a folder begins.
TEST(Windows, AFolderLetGoIsJudgedAgainWhenItIsNeeded) {
    SKIP_UNLESS_WINDOWS("Wine's trace of its file calls counts the looks");
    constexpr int FOLDERS = 40;
    std::vector<RawEntry> entries;
    std::string lines;
    const auto folder = [](int i) { return std::string("d").append(std::to_string(100 + i)); };
    for (int i = 0; i < FOLDERS; ++i) {
        entries.push_back({0, 0, std::string("\\").append(folder(i)).append("\\f")});
        lines += " 00000000  00000000  " + folder(i) + "\\f\n";
    }
    for (const int i : {0, FOLDERS - 1}) {
        entries.push_back({0, 0, std::string("\\").append(folder(i)).append("\\g")});
        lines += " 00000000  00000000  " + folder(i) + "\\g\n";
    }
    const ArchivePair pair(entries, "");
    const fs::path log = pair.scratch.path / "trace.txt";
    RunOptions options;
    options.environment = {"WINEDEBUG=trace+file"};
    options.tracer = {"sh", "-c", "exec \"$@\" 2>\"$0\"", log.string()};
    const RunResult run = pair.run("e", options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, READ_OPENING + lines + count_line(FOLDERS + 2));
    const auto looks = [&](const std::string& name) {
        int count = 0;
        for (const std::string& line : log_lines(read_file(log))) {
            if (line.find(":NtCreateFile ") != std::string::npos &&
                line.find(" name=L\"" + name + "\" ") != std::string::npos &&
                line.find(" disp=2 ") != std::string::npos) {
                ++count;
            }
        }
        return count;
    };
    EXPECT_EQ(looks(folder(0)), 2);
    EXPECT_EQ(looks(folder(FOLDERS - 1)), 1);
    EXPECT_EQ(read_file(pair.out() / (folder(0) + "/g")), "");
}

// Standard error that the Unix shell opened tells its index alone under Wine. A tree file on
// another tmpfs with that index is taken for it where its times and size are the same, which
// shows nothing: the build says so rather than leave the file out unasked; where they differ, the
// file is another, and archived. Linux archives it either way.
TEST(Windows, AFileOnlyTakenForTheConsolesIsNeverLeftOutUnasked) {
    for (const bool alike : {true, false}) {
        ScratchFolder scratch;
        SmallVolume console(scratch.path / "console", 16);
        SmallVolume tree(scratch.path / "tree", 16);
        if (!console.mounted || !tree.mounted) {
            GTEST_SKIP() << console.why << tree.why;
        }
        write_file(tree.point / "x", alike ? "same" : "other");
        write_file(tree.point / "a", "a");
        write_file(console.point / "log", "same");
        ASSERT_EQ(index_of(console.point / "log"), index_of(tree.point / "x"));
        // One time of change for both, which the kernel gives in steps: set again until it is.
        for (int attempt = 0; attempt < 100; ++attempt) {
            ASSERT_EQ(std::system(("touch -d @1700000000 '" + (console.point / "log").string() +
                                   "' '" + (tree.point / "x").string() + "'")
                                      .c_str()),
                      0);
            struct stat log {};
            struct stat x {};
            if (::stat((console.point / "log").c_str(), &log) == 0 &&
                ::stat((tree.point / "x").c_str(), &x) == 0 &&
                log.st_ctim.tv_sec == x.st_ctim.tv_sec &&
                log.st_ctim.tv_nsec == x.st_ctim.tv_nsec) {
                break;
            }
        }
        RunOptions options;
        options.tracer = {"sh", "-c", "exec \"$@\" 2<\"$0\"", (console.point / "log").string()};
        const RunResult run = run_tool({"b", "game.hed", "tree"}, scratch.path, options);
        const std::string opening = "- write header file game.hed\n- write wad file game.wad\n"
                                    "- enter in folder tree\n" +
                                    TABLE_HEAD + " 00000000  00000001  a\n";
        if (tool_under_test.windows && alike) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, opening + "\nError: the system cannot show whether x is the "
                                         "tool's own output\n\n");
        } else {
            // Archived; the banner that standard error, open for reading alone, did not take
            // ends the run after that.
            EXPECT_EQ(run.status, 1) << alike;
            EXPECT_EQ(run.out, opening + " 00000800  0000000" + (alike ? "4" : "5") + "  x\n" +
                                   "\nError: standard error could not be written: " +
                                   "Bad file descriptor\n\n")
                << alike;
            EXPECT_EQ(read_file(scratch.path / "game.hed"),
                      header_bytes({{0, 1, "\\a"}, {1, alike ? 4U : 5U, "\\x"}}))
                << alike;
        }
        EXPECT_EQ(read_file(console.point / "log"), "same");
    }
}

// On a volume whose serial is 0 (tmpfs under Wine), two names of one file share their index,
// times, size and number of names, and are judged the one file they are: an entry at a second
// name of the archive's data file is refused as the archive, and a build whose output cmd
// redirects into the tree leaves out that file's second name there too, as Linux does.
TEST(Windows, TwoNamesOfAFileOnASerialLessVolumeAreOneFile) {
    ScratchFolder scratch;
    SmallVolume volume(scratch.path / "v", 32);
    if (!volume.mounted) {
        GTEST_SKIP() << volume.why;
    }
    write_file(volume.point / "game.hed", header_bytes({{0, 3, "\\a"}, {1, 3, "\\twin"}}));
    write_file(volume.point / "game.wad", "one" + std::string(2045, '\0') + "two");
    fs::create_directory(volume.point / "out");
    fs::create_hard_link(volume.point / "game.wad", volume.point / "out/twin");
    const RunResult run = run_tool({"e", "game.hed", "out"}, volume.point);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000003  a\n 00000800  00000003  twin\n" +
                           "\nError: the entry would overwrite the archive itself\n\n");
    EXPECT_EQ(read_file(volume.point / "out/a"), "one");
    EXPECT_EQ(read_file(volume.point / "game.wad"), "one" + std::string(2045, '\0') + "two");

    if (!tool_under_test.windows || tool_under_test.launcher.empty()) {
        return; // cmd's redirection is the Windows build's alone
    }
    fs::create_directory(volume.point / "tree");
    write_file(volume.point / "tree/a", "a");
    write_file(volume.point / "tree/log.txt", "");
    fs::create_hard_link(volume.point / "tree/log.txt", volume.point / "tree/log2.txt");
    std::string program = "Z:" + tool_under_test.command.back();
    std::replace(program.begin(), program.end(), '/', '\\');
    const RunResult built = run_raw("/c " + program + " b ..\\new.hed . >log.txt",
                                    volume.point / "tree", "C:\\windows\\system32\\cmd.exe");
    EXPECT_EQ(built.status, 0);
    EXPECT_EQ(with_plain_line_breaks(read_file(volume.point / "tree/log.txt")),
              "- write header file ..\\new.hed\n- write wad file ..\\new.wad\n"
              "- enter in folder .\n" +
                  TABLE_HEAD + " 00000000  00000001  a\n" + count_line(1));
    EXPECT_EQ(read_file(volume.point / "new.hed"), header_bytes({{0, 1, "\\a"}}));
}

// A pipe in a tree is no regular file: the build says it skips it, as on Linux. One at an entry's
// name is named as what it is, and left as it is; Linux replaces it. One where a folder belongs
// is no folder.
TEST(Windows, APipeIsNamedAsWhatItIs) {
    ScratchFolder scratch;
    write_file(scratch.path / "tree/a", "a");
    ASSERT_EQ(mkfifo((scratch.path / "tree/pipe").c_str(), 0600), 0);
    const RunResult built = run_tool({"b", "game.hed", "tree"}, scratch.path);
    EXPECT_EQ(built.status, 0);
    EXPECT_EQ(built.out, "- write header file game.hed\n- write wad file game.wad\n"
                         "- enter in folder tree\n" +
                             TABLE_HEAD +
                             " 00000000  00000001  a\n- skip pipe: not a regular file\n" +
                             count_line(1));

    const ArchivePair pair({{0, 3, "\\pipe"}}, "new");
    ASSERT_EQ(mkfifo((pair.out() / "pipe").c_str(), 0600), 0);
    const RunResult run = pair.run("e");
    const std::string line = READ_OPENING + " 00000000  00000003  pipe\n";
    if (tool_under_test.windows) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out,
                  line + "\nError: the path pipe leads to a pipe or a device, not a file\n\n");
        EXPECT_EQ(fs::status(pair.out() / "pipe").type(), fs::file_type::fifo);
    } else {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, line + count_line(1));
        ASSERT_EQ(fs::status(pair.out() / "pipe").type(), fs::file_type::regular);
        EXPECT_EQ(read_file(pair.out() / "pipe"), "new");
    }

    // Where a folder of an entry's path belongs, a pipe is no folder, on every system.
    const ArchivePair below({{0, 3, "\\pipe\\f"}}, "new");
    ASSERT_EQ(mkfifo((below.out() / "pipe").c_str(), 0600), 0);
    const RunResult refused = below.run("e");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, READ_OPENING + " 00000000  00000003  pipe\\f\n");
    EXPECT_EQ(after_banner(refused.err), "\nError: Not a directory\n");
    EXPECT_EQ(fs::status(below.out() / "pipe").type(), fs::file_type::fifo);
}

// Wine shows every mount point as a reparse point. A file system mounted inside the output folder,
// and an output folder that is a mount point itself, reached again through a link "self -> .",
// are folders inside, and written through as on Linux. A drive letter mapped to a folder inside
// makes the system name the files there by that letter: a plain file there is still the entry's
// own, and replaced.
TEST(Windows, MountPointsAndMappedDrivesInsideAreWrittenThrough) {
    {
        ScratchFolder scratch;
        fs::create_directory(scratch.path / "out");
        SmallVolume inside(scratch.path / "out/m", 16);
        if (!inside.mounted) {
            GTEST_SKIP() << inside.why;
        }
        write_file(scratch.path / "game.hed", header_bytes({{0, 3, "\\m\\f"}}));
        write_file(scratch.path / "game.wad", "new");
        for (int round = 0; round < 2; ++round) {
            const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
            EXPECT_EQ(run.status, 0) << round;
            EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000003  m\\f\n" + count_line(1))
                << round;
            EXPECT_EQ(read_file(inside.point / "f"), "new") << round;
            write_file(inside.point / "f", "edited");
        }
    }
    {
        ScratchFolder scratch;
        SmallVolume out(scratch.path / "out", 16);
        if (!out.mounted) {
            GTEST_SKIP() << out.why;
        }
        fs::create_directory_symlink(".", out.point / "self");
        write_file(scratch.path / "game.hed", header_bytes({{0, 3, "\\self\\f"}}));
        write_file(scratch.path / "game.wad", "new");
        const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000003  self\\f\n" + count_line(1));
        EXPECT_EQ(read_file(out.point / "f"), "new");
    }
    if (!tool_under_test.windows) {
        return; // drive letters are Windows' alone
    }
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr) {
        GTEST_SKIP() << "WINEPREFIX is not set";
    }
    ScratchFolder scratch;
    write_file(scratch.path / "out/sub/f", "edited");
    write_file(scratch.path / "game.hed", header_bytes({{0, 3, "\\sub\\f"}}));
    write_file(scratch.path / "game.wad", "new");
    const fs::path mapped = fs::path(prefix) / "dosdevices/p:";
    fs::remove(mapped);
    fs::create_directory_symlink(scratch.path / "out/sub", mapped);
    const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
    fs::remove(mapped);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000003  sub\\f\n" + count_line(1));
    EXPECT_EQ(read_file(scratch.path / "out/sub/f"), "new");
}

// A loop of links on an entry's path is told as one, on every system.
TEST(Windows, ALoopOfLinksOnAnEntrysPathReadsAsOne) {
    const ArchivePair pair({{0, 3, "\\l1\\f"}}, "new");
    fs::create_directory_symlink("l2", pair.out() / "l1");
    fs::create_directory_symlink("l1", pair.out() / "l2");
    const RunResult run = pair.run("e");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000003  l1\\f\n");
    EXPECT_EQ(after_banner(run.err), "\nError: Too many levels of symbolic links\n");
}

// Where a link on an entry's path leads, told by the final path of what it reaches, confirmed by
// opening that path again. Each case is refused, nothing is written where the link leads, and
// the reason names what the system showed: a link to "." beside a Unix name that holds a
// backslash ("out\\x"), which makes every final path below out read two ways; a folder link to
// "p\\q", whose final path opens "p/q" instead; a link to a file on the prefix's own drive C:,
// which another drive letter could map inside; and a folder link "d -> D" deeper in the path, to a
// file made before, which is another name of it. Linux follows the links that stay inside and
// replaces a link at an entry's name.
TEST(Windows, WhereALinkLeadsIsToldByTheFileItReaches) {
    const std::string leads_out = " leads out of the folder through a symbolic link\n\n";
    const std::string cannot_show = " stays inside the folder\n\n";
    const char* prefix = std::getenv("WINEPREFIX");
    const struct {
        const char* what;
        const char* entry;
        void (*place)(const fs::path& scratch, const fs::path& drive_c);
        const char* windows; // the message's tail on Windows
        bool linux_refuses;
    } cases[] = {
        {"a link to . beside out\\x", "self\\f",
         [](const fs::path& scratch, const fs::path&) {
             fs::create_directories(scratch / "out\\x");
             fs::create_directory_symlink(".", scratch / "out/self");
         },
         "cannot show", false},
        {"a folder link through p\\q", "l\\f",
         [](const fs::path& scratch, const fs::path&) {
             fs::create_directories(scratch / "p\\q");
             fs::create_directories(scratch / "p/q");
             fs::create_directory_symlink("../p\\q", scratch / "out/l");
         },
         "leads out", true},
        {"a link to a file on drive C:", "f",
         [](const fs::path& scratch, const fs::path& drive_c) {
             write_file(drive_c / "wadpair-link-target", "old");
             fs::create_symlink(drive_c / "wadpair-link-target", scratch / "out/f");
         },
         "cannot show", false},
        // Its final path reads "C:\\wadpair-p\\q", which opens "wadpair-p/q": another file.
        {"a link to a file on drive C: named with a backslash", "f",
         [](const fs::path& scratch, const fs::path& drive_c) {
             write_file(drive_c / "wadpair-p\\q", "old");
             write_file(drive_c / "wadpair-p/q", "other");
             fs::create_symlink(drive_c / "wadpair-p\\q", scratch / "out/f");
         },
         "leads out", false},
    };
    for (const auto& c : cases) {
        if (tool_under_test.windows && prefix == nullptr) {
            GTEST_SKIP() << "WINEPREFIX is not set";
        }
        const fs::path drive_c =
            tool_under_test.windows ? fs::path(prefix) / "drive_c" : fs::path();
        ScratchFolder scratch;
        fs::create_directory(scratch.path / "out");
        const fs::path own_c = drive_c.empty() ? scratch.path / "c" : drive_c;
        fs::create_directories(own_c);
        c.place(scratch.path, own_c);
        write_file(scratch.path / "game.hed", header_bytes({{0, 3, std::string("\\") + c.entry}}));
        write_file(scratch.path / "game.wad", "new");
        const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
        const std::string line = READ_OPENING + " 00000000  00000003  " + c.entry + "\n";
        const std::string path = c.entry;
        if (tool_under_test.windows) {
            EXPECT_EQ(run.status, 1) << c.what;
            EXPECT_EQ(run.out, std::string(c.windows) == "cannot show"
                                   ? line + "\nError: the system cannot show that the path " +
                                         path + cannot_show
                                   : line + "\nError: the path " + path + leads_out)
                << c.what;
        } else if (c.linux_refuses) {
            EXPECT_EQ(run.status, 1) << c.what;
            EXPECT_EQ(run.out, line + "\nError: the path " + path + leads_out) << c.what;
        } else {
            EXPECT_EQ(run.status, 0) << c.what;
            EXPECT_EQ(run.out, line + count_line(1)) << c.what;
        }
        EXPECT_FALSE(fs::exists(scratch.path / "p\\q/f")) << c.what;
        for (const char* target : {"wadpair-link-target", "wadpair-p\\q"}) {
            if (fs::exists(own_c / target)) {
                EXPECT_EQ(read_file(own_c / target), "old") << c.what;
                fs::remove(own_c / target);
            }
        }
        fs::remove_all(own_c / "wadpair-p");
    }
    // A folder link that differs in case alone from its folder, deeper in the path.
    ScratchFolder scratch;
    const fs::path out = scratch.path / "out";
    write_file(out / "a/b/D/f", "old");
    fs::create_directory_symlink("D", out / "a/b/d");
    write_file(scratch.path / "game.hed", header_bytes({{0, 3, "\\a\\b\\d\\f"}}));
    write_file(scratch.path / "game.wad", "new");
    const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
    const std::string line = READ_OPENING + " 00000000  00000003  a\\b\\d\\f\n";
    if (tool_under_test.windows) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, line + "\nError: the path a\\b\\d\\f leads to a file under another "
                                  "name\n\n");
        EXPECT_EQ(read_file(out / "a/b/D/f"), "old");
    } else {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(read_file(out / "a/b/D/f"), "new");
    }
}

// Past the number of folders the tool holds, the folders that only lead to others are let go
// first, the shallowest first: after an entry 40 folders deep, the folder above the entry's is
// still held, and a folder made beside the entry's costs no second look at it.
TEST(Windows, TheShallowestFoldersOnTheWayAreLetGoFirst) {
    SKIP_UNLESS_WINDOWS("Wine's trace of its file calls counts the looks");
    std::string way;
    for (int i = 0; i < 40; ++i) {
        way.append("w").append(std::to_string(100 + i)).append("\\");
    }
    const std::string above = way.substr(0, way.size() - std::string("w139\\").size());
    const ArchivePair pair({{0, 0, "\\" + way + "f"}, {0, 0, "\\" + above + "x\\g"}}, "");
    const fs::path log = pair.scratch.path / "trace.txt";
    RunOptions options;
    options.environment = {"WINEDEBUG=trace+file"};
    options.tracer = {"sh", "-c", "exec \"$@\" 2>\"$0\"", log.string()};
    const RunResult run = pair.run("e", options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000000  " + way + "f\n 00000000  00000000  " +
                           above + "x\\g\n" + count_line(2));
    int looks = 0;
    for (const std::string& line : log_lines(read_file(log))) {
        if (line.find(":NtCreateFile ") != std::string::npos &&
            line.find(" name=L\"w138\" ") != std::string::npos &&
            line.find(" disp=2 ") != std::string::npos) {
            ++looks;
        }
    }
    EXPECT_EQ(looks, 1);
}

} // namespace
