// Extracting again over a tree that was extracted and edited: what stands at an entry's name is
// replaced whole by a new file beside it, which takes the name in one rename once it is complete,
// or not at all; what holds the entry's bytes already is left as it is.
#include "runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// An archive whose one entry save.txt holds `size` bytes, over an output folder where the user
// edited save.txt since an earlier extraction.
struct EditedTree {
    EditedTree(const fs::path& work, std::uint32_t size)
        : pair_bytes(std::string(size, 'n')), edited(std::string(size / 3, 'e') + "\nmy notes\n") {
        write_file(work / "game.hed", header_bytes({{0, size, "\\save.txt"}}));
        write_file(work / "game.wad", pair_bytes);
        write_file(work / "out/save.txt", edited);
    }
    std::string pair_bytes;
    std::string edited;
};

// What a run that stops at save.txt prints, up to and with its line.
std::string lines_to_save(std::uint32_t size) {
    char line[64];
    std::snprintf(line, sizeof line, " 00000000  %08x  save.txt\n", size);
    return READ_OPENING + line;
}

// The names in a folder, for what a failed run may not leave beside the file it kept.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

#define SKIP_UNLESS_TRACEABLE()                                                                    \
    if (const std::string why = resolution_unavailable(WALK_RESOLUTION); !why.empty()) {           \
        GTEST_SKIP() << why;                                                                       \
    }

// A copy over an edited file that fails for any reason the tool sees leaves the edit as it was,
// and nothing beside it: the disk fills, the file-size limit is reached, the kernel's copy or
// the read after it fails.
TEST(Reextract, ACopyThatFailsLeavesTheEditedFileAsItWas) {
    constexpr std::uint32_t SIZE = 900 * 1024;
    // The disk fills: room for the edited file and another, not for the new one beside them.
    if (geteuid() == 0) {
        ScratchFolder scratch;
        const fs::path out = scratch.path / "out";
        fs::create_directory(out);
        if (std::system(
                ("mount -t tmpfs -o size=1400k wadpair-full '" + out.string() + "' 2>/dev/null")
                    .c_str()) == 0) {
            const EditedTree tree(scratch.path, SIZE);
            write_file(out / "other", std::string(400 * 1024, 'o'));
            const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
            const std::vector<std::string> left = names_in(out);
            const std::string kept = read_file(out / "save.txt");
            [[maybe_unused]] const int unmounted =
                std::system(("umount '" + out.string() + "'").c_str());
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, lines_to_save(SIZE));
            EXPECT_EQ(after_banner(run.err), "\nError: No space left on device\n");
            EXPECT_EQ(kept, tree.edited);
            EXPECT_EQ(left, (std::vector<std::string>{"other", "save.txt"}));
        }
    }
    SKIP_ON_WINDOWS("the limits and the calls below are Linux's");
    {
        ScratchFolder scratch;
        const EditedTree tree(scratch.path, SIZE);
        RunOptions limited;
        limited.file_size_limit = 512 * 1024;
        const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path, limited);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, lines_to_save(SIZE));
        EXPECT_EQ(after_banner(run.err), "\nError: File too large\n");
        EXPECT_EQ(read_file(scratch.path / "out/save.txt"), tree.edited);
        EXPECT_EQ(names_in(scratch.path / "out"), std::vector<std::string>{"save.txt"});
    }
    SKIP_UNLESS_TRACEABLE();
    // The kernel's copy fails, and so does the read that takes over from it.
    ScratchFolder scratch;
    const EditedTree tree(scratch.path, SIZE);
    // Only the calls on the data file, which strace tells by its path.
    const RunResult run =
        run_tool({"e", "game.hed", "out"}, scratch.path,
                 traced("/dev/null", "copy_file_range,pread64",
                        {"-P", (scratch.path / "game.wad").string(), "-e",
                         "inject=copy_file_range:error=EIO", "-e", "inject=pread64:error=EIO"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, lines_to_save(SIZE));
    EXPECT_EQ(after_banner(run.err), "\nError: Input/output error\n");
    EXPECT_EQ(read_file(scratch.path / "out/save.txt"), tree.edited);
    EXPECT_EQ(names_in(scratch.path / "out"), std::vector<std::string>{"save.txt"});
}

// The tool's process below strace, found by the folder it entered and by its command.
pid_t tool_process(const fs::path& cwd) {
    for (const auto& item : fs::directory_iterator("/proc")) {
        const std::string name = item.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code error;
        const fs::path where = fs::read_symlink(item.path() / "cwd", error);
        const fs::path exe = fs::read_symlink(item.path() / "exe", error);
        if (!error && where == cwd && exe == fs::path(tool_under_test.command.back())) {
            return static_cast<pid_t>(std::stol(name));
        }
    }
    return 0;
}

// SIGINT, SIGTERM or SIGHUP while the tool copies over an edited file (held at its copy call)
// ends the run by that signal, with the edit as it was and nothing beside it. The new file that
// the copy goes to is as private as the edited one from its making. A signal that the tool was
// started ignoring (SIGINT for a job in the background) stays ignored: the run completes.
TEST(Reextract, ASignalDuringTheCopyLeavesTheEditedFileAsItWas) {
    SKIP_ON_WINDOWS("the signals and the calls are Linux's");
    SKIP_UNLESS_RUN_DIRECTLY();
    SKIP_UNLESS_TRACEABLE();
    constexpr std::uint32_t SIZE = 100 * 1024;
    const struct {
        int signal;
        bool ignored;
    } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGINT, true}};
    for (const auto& c : cases) {
        const int signal = c.signal;
        const bool ignored = c.ignored;
        ScratchFolder scratch;
        const EditedTree tree(scratch.path, SIZE);
        fs::permissions(scratch.path / "out/save.txt",
                        fs::perms::owner_read | fs::perms::owner_write);
        std::atomic<bool> over = false;
        bool sent = false;
        fs::perms made_with = fs::perms::unknown;
        std::thread sender([&] {
            // The new file beside save.txt shows that the copy has begun; strace holds the tool
            // at that copy for a while.
            while (!over && names_in(scratch.path / "out").size() < 2) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            for (const std::string& name : names_in(scratch.path / "out")) {
                if (name != "save.txt") {
                    made_with = fs::symlink_status(scratch.path / "out" / name).permissions();
                }
            }
            for (pid_t pid = 0; !over; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
                pid = tool_process(scratch.path / "out");
                if (pid != 0) {
                    sent = kill(pid, signal) == 0;
                    return;
                }
            }
        });
        RunOptions options = traced("/dev/null", "copy_file_range",
                                    {"-e", "inject=copy_file_range:delay_enter=3000000:when=1"});
        if (ignored) {
            options.tracer.insert(options.tracer.begin(),
                                  {"sh", "-c", "trap '' INT; exec \"$@\"", "sh"});
        }
        const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path, options);
        over = true;
        sender.join();
        ASSERT_TRUE(sent) << signal;
        EXPECT_EQ(made_with, fs::perms::owner_read | fs::perms::owner_write) << signal;
        EXPECT_EQ(run.status, ignored ? 0 : 128 + signal) << signal;
        EXPECT_EQ(run.out, lines_to_save(SIZE) + (ignored ? count_line(1) : "")) << signal;
        EXPECT_EQ(read_file(scratch.path / "out/save.txt"), ignored ? tree.pair_bytes : tree.edited)
            << signal;
        EXPECT_EQ(names_in(scratch.path / "out"), std::vector<std::string>{"save.txt"}) << signal;
    }
}

// A regular file that holds the entry's bytes already is left as it is: the same file, its time
// of change kept; one that differs in its last byte alone is replaced, and so is one that holds
// the entry's bytes and more after them, and one whose first chunk of bytes comes again where the
// entry's next differs. The entries are listed and counted as any other.
TEST(Reextract, WhatHoldsTheEntrysBytesIsLeftAsItIs) {
    const std::string same = std::string(20000, 's');
    const std::string last = std::string(19999, 'l') + "z";
    // A chunk that repeats in the file where the entry's next differs.
    const std::string two = std::string(8192, 'a').append(8192, 'b');
    const ArchivePair pair({{0, 20000, "\\same"},
                            {10, 20000, "\\last"},
                            {0, 20000, "\\longer"},
                            {20, 16384, "\\repeat"}},
                           std::string(same)
                               .append(480, '\0')
                               .append(19999, 'l')
                               .append("y")
                               .append(480, '\0')
                               .append(two));
    write_file(pair.out() / "same", same);
    write_file(pair.out() / "last", last);
    write_file(pair.out() / "longer", same + "and my notes");
    write_file(pair.out() / "repeat", std::string(16384, 'a'));
    for (const char* name : {"same", "last"}) {
        ASSERT_EQ(
            std::system(("touch -d @1700000000 '" + (pair.out() / name).string() + "'").c_str()),
            0);
    }
    struct stat before {};
    ASSERT_EQ(::stat((pair.out() / "same").c_str(), &before), 0);
    const RunResult run = pair.run("e");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00004e20  same\n 00005000  00004e20  last\n" +
                           " 00000000  00004e20  longer\n 0000a000  00004000  repeat\n" +
                           count_line(4));
    struct stat after {};
    ASSERT_EQ(::stat((pair.out() / "same").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, 1700000000);
    EXPECT_EQ(read_file(pair.out() / "same"), same);
    EXPECT_EQ(read_file(pair.out() / "last"), std::string(19999, 'l') + "y");
    EXPECT_EQ(read_file(pair.out() / "longer"), same);
    EXPECT_EQ(read_file(pair.out() / "repeat"), two);
    EXPECT_EQ(names_in(pair.out()), (std::vector<std::string>{"last", "longer", "repeat", "same"}));
}

// A file left as it is for holding its entry's bytes is still one this run extracted: a later
// path that lands on it through a link is refused, and the file keeps its bytes.
TEST(Reextract, AFileLeftForItsBytesIsStillThisRunsOwn) {
    SKIP_ON_WINDOWS("the link is a POSIX one");
    const ArchivePair pair({{0, 1, "\\d\\f"}, {1, 1, "\\e\\f"}},
                           std::string("1").append(2047, '\0').append("2"));
    write_file(pair.out() / "d/f", "1");
    fs::create_directory_symlink("d", pair.out() / "e");
    const RunResult run = pair.run("e");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              READ_OPENING + " 00000000  00000001  d\\f\n 00000800  00000001  e\\f\n" +
                  "\nError: the path e\\f lands on d\\f, which this run already extracted\n\n");
    EXPECT_EQ(read_file(pair.out() / "d/f"), "1");
}

// A file replaced by a path repeated is gone, and the file system may give its inode number to
// the next file made: ext4 does at once. That file is no other entry's, and is extracted.
TEST(Reextract, TheNumberOfAReplacedFileMayComeBackOnAnother) {
    SKIP_ON_WINDOWS("the file system is the build machine's");
    ScratchFolder scratch;
    const Ext4Volume volume(scratch.path / "ext4.img", scratch.path / "out");
    if (!volume.why.empty()) {
        GTEST_SKIP() << volume.why;
    }
    write_file(scratch.path / "game.hed",
               header_bytes({{0, 1, "\\a"}, {1, 1, "\\a"}, {0, 1, "\\b"}}));
    write_file(scratch.path / "game.wad", std::string("1").append(2047, '\0').append("2"));
    const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000001  a\n 00000800  00000001  a\n" +
                           " 00000000  00000001  b\n" + count_line(3));
    EXPECT_EQ(read_file(scratch.path / "out/a"), "2");
    EXPECT_EQ(read_file(scratch.path / "out/b"), "1");
}

// Replacing many files holds no descriptor of what each replaced: forty fit in twelve.
TEST(Reextract, ReplacingManyFilesHoldsFewDescriptors) {
    SKIP_ON_WINDOWS("the limit is set by the POSIX harness");
    SKIP_UNLESS_RUN_DIRECTLY();
    constexpr int FILES = 40;
    std::vector<RawEntry> entries;
    std::string lines;
    for (int i = 0; i < FILES; ++i) {
        const std::string name = std::string("r").append(std::to_string(10 + i));
        entries.push_back({0, 3, std::string("\\").append(name)});
        lines.append(" 00000000  00000003  ").append(name).append("\n");
    }
    const ArchivePair pair(entries, "new");
    for (int i = 0; i < FILES; ++i) {
        write_file(pair.out() / std::string("r").append(std::to_string(10 + i)), "old");
    }
    RunOptions options;
    options.descriptor_limit = 12;
    const RunResult run = pair.run("e", options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, READ_OPENING + lines + count_line(FILES));
    EXPECT_EQ(read_file(pair.out() / "r49"), "new");
}

// A file that the user may not write is refused, and left as it is; a file with another name is
// replaced under the entry's name alone, and its other name keeps its bytes.
TEST(Reextract, OnlyTheEntrysOwnNameOfAWritableFileIsReplaced) {
    {
        const ArchivePair pair({{0, 3, "\\g"}}, "new");
        write_file(pair.work() / "twin", "old");
        fs::create_hard_link(pair.work() / "twin", pair.out() / "g");
        const RunResult run = pair.run("e");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(read_file(pair.out() / "g"), "new");
        EXPECT_EQ(read_file(pair.work() / "twin"), "old");
        EXPECT_EQ(fs::hard_link_count(pair.work() / "twin"), 1U);
    }
    SKIP_ON_WINDOWS("permission bits mean nothing to Wine's files here");
    SKIP_UNLESS_PERMISSIONS_HOLD();
    const ArchivePair pair({{0, 3, "\\f"}}, "new");
    write_file(pair.out() / "f", "mine");
    fs::permissions(pair.out() / "f",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(pair.out(), fs::perms::all);
    RunOptions options;
    options.unprivileged = true;
    const RunResult run = pair.run("e", options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000003  f\n");
    EXPECT_EQ(after_banner(run.err), "\nError: Permission denied\n");
    EXPECT_EQ(read_file(pair.out() / "f"), "mine");
    EXPECT_EQ(names_in(pair.out()), std::vector<std::string>{"f"});
}

// Files that the user may write but not read are replaced unread, each keeping its bits, and
// what the tool opened to learn that is closed again: forty of them fit in sixteen descriptors.
TEST(Reextract, FilesTheUserMayWriteButNotReadAreReplacedUnread) {
    SKIP_ON_WINDOWS("permission bits mean nothing to Wine's files here");
    SKIP_UNLESS_PERMISSIONS_HOLD();
    SKIP_UNLESS_RUN_DIRECTLY();
    constexpr int FILES = 40;
    std::vector<RawEntry> entries;
    std::string lines;
    for (int i = 0; i < FILES; ++i) {
        const std::string name = std::string("w").append(std::to_string(10 + i));
        entries.push_back({0, 1, std::string("\\").append(name)});
        lines.append(" 00000000  00000001  ").append(name).append("\n");
    }
    const ArchivePair pair(entries, "n");
    for (int i = 0; i < FILES; ++i) {
        const fs::path file = pair.out() / std::string("w").append(std::to_string(10 + i));
        write_file(file, "mine");
        fs::permissions(file, fs::perms::others_write);
    }
    fs::permissions(pair.out(), fs::perms::all);
    RunOptions options;
    options.unprivileged = true;
    options.descriptor_limit = 16;
    const RunResult run = pair.run("e", options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, READ_OPENING + lines + count_line(FILES));
    for (int i = 0; i < FILES; ++i) {
        const fs::path file = pair.out() / std::string("w").append(std::to_string(10 + i));
        EXPECT_EQ(read_file(file), "n") << file;
        EXPECT_EQ(fs::status(file).permissions(), fs::perms::others_write) << file;
    }
}

// A new file that a run killed beyond catching left beside an entry's name (here under the name
// that this run would take first: in a process namespace of its own the tool is process 1) is
// passed by: the replacement takes another name, and what was left stays as it was.
TEST(Reextract, ANewFileLeftByAnEarlierRunIsPassedBy) {
    SKIP_ON_WINDOWS("process numbers are the build machine's");
    SKIP_UNLESS_RUN_DIRECTLY();
    if (std::system("unshare --pid --fork true 2>/dev/null") != 0) {
        GTEST_SKIP() << "cannot give the tool a process namespace of its own here";
    }
    const ArchivePair pair({{0, 3, "\\f"}}, "new");
    write_file(pair.out() / "f", "mine");
    write_file(pair.out() / ".wadpair-1-0", "left");
    RunOptions options;
    options.tracer = {"unshare", "--pid", "--fork"};
    const RunResult run = pair.run("e", options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000003  f\n" + count_line(1));
    EXPECT_EQ(read_file(pair.out() / "f"), "new");
    EXPECT_EQ(read_file(pair.out() / ".wadpair-1-0"), "left");
    EXPECT_EQ(names_in(pair.out()), (std::vector<std::string>{".wadpair-1-0", "f"}));
}

// A data file that is a block device tells its size, as a regular file does: an entry that it
// cannot supply whole is refused at its line, by `l` as by `e`, before anything is touched, and
// one it holds is extracted. One that is a character device tells none that holds: the copy
// finds the end, and the user's file keeps its bytes.
TEST(Reextract, ADataFileThatIsADeviceLeavesTheEditedFileAsItWas) {
    SKIP_ON_WINDOWS("the devices are the build machine's");
    const std::string message = "\nError: the wad file ends inside this entry\n\n";
    // Of the entry's size or not, the file there cannot be shown to hold bytes that never come.
    for (const char* edited : {"edited", "five!"}) {
        ScratchFolder scratch;
        write_file(scratch.path / "a.hed", header_bytes({{0, 5, "\\a.txt"}}));
        fs::create_symlink("/dev/null", scratch.path / "a.wad");
        write_file(scratch.path / "out/a.txt", edited);
        const RunResult run = run_tool({"e", "a.hed", "out"}, scratch.path);
        EXPECT_EQ(run.status, 1) << edited;
        EXPECT_EQ(run.out,
                  "- read header file a.hed\n- read wad file a.wad\n- enter in folder out\n" +
                      TABLE_HEAD + " 00000000  00000005  a.txt\n" + message)
            << edited;
        EXPECT_EQ(read_file(scratch.path / "out/a.txt"), edited);
        EXPECT_EQ(names_in(scratch.path / "out"), std::vector<std::string>{"a.txt"}) << edited;
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "a loop device needs root";
    }
    ScratchFolder scratch;
    write_file(scratch.path / "image", std::string(4096, 'd'));
    const fs::path device_name = scratch.path / "device";
    if (std::system(("losetup --find --show '" + (scratch.path / "image").string() + "' > '" +
                     device_name.string() + "' 2>/dev/null")
                        .c_str()) != 0) {
        GTEST_SKIP() << "cannot set up a loop device here";
    }
    std::string device = read_file(device_name);
    device.erase(device.find_last_not_of('\n') + 1);
    write_file(scratch.path / "b.hed", header_bytes({{1, 8000, "\\b.bin"}}));
    fs::create_symlink(device, scratch.path / "b.wad");
    write_file(scratch.path / "out/b.bin", "edited");
    const std::string line =
        "- read header file b.hed\n- read wad file b.wad\n- enter in folder out\n" + TABLE_HEAD +
        " 00000800  00001f40  b.bin\n" + message;
    for (const char* command : {"l", "e"}) {
        const RunResult run = run_tool({command, "b.hed", "out"}, scratch.path);
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_EQ(run.out, line) << command;
        EXPECT_EQ(read_file(scratch.path / "out/b.bin"), "edited") << command;
        EXPECT_EQ(names_in(scratch.path / "out"), std::vector<std::string>{"b.bin"}) << command;
    }
    // An entry that the device holds whole is extracted from it.
    write_file(scratch.path / "b.hed", header_bytes({{1, 2048, "\\b.bin"}}));
    const RunResult run = run_tool({"e", "b.hed", "out"}, scratch.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "- read header file b.hed\n- read wad file b.wad\n- enter in folder out\n" +
                           TABLE_HEAD + " 00000800  00000800  b.bin\n" + count_line(1));
    EXPECT_EQ(read_file(scratch.path / "out/b.bin"), std::string(2048, 'd'));
    [[maybe_unused]] const int detached = std::system(("losetup -d '" + device + "'").c_str());
}

// A program that runs takes no writer ("Text file busy"), but its name may take a new file:
// the entry replaces it, and the program goes on with the file it runs.
TEST(Reextract, ARunningProgramAtAnEntrysNameIsReplaced) {
    SKIP_ON_WINDOWS("the program is the build machine's");
    const ArchivePair pair({{0, 3, "\\prog"}}, "new");
    fs::copy_file("/bin/sleep", pair.out() / "prog");
    fs::permissions(pair.out() / "prog", fs::perms::owner_all);
    const pid_t child = fork();
    if (child == 0) {
        execl((pair.out() / "prog").c_str(), "prog", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // Once it runs, its file takes no writer.
    for (int wait = 0; wait < 200; ++wait) {
        const int fd = open((pair.out() / "prog").c_str(), O_WRONLY);
        if (fd < 0 && errno == ETXTBSY) {
            break;
        }
        if (fd >= 0) {
            close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const RunResult run = pair.run("e");
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000003  prog\n" + count_line(1));
    EXPECT_EQ(read_file(pair.out() / "prog"), "new");
}

// What extraction makes takes the bits that the umask leaves, new at a free name as in the
// place of a link, after a replaced file too: files 0666 and folders 0777 under 000, 0644 and
// 0755 under 022. A replaced file keeps its own bits, 0600, or 04755 with its set-user-ID bit.
TEST(Reextract, MadeFilesTakeTheUmask) {
    SKIP_ON_WINDOWS("modes are the POSIX build's");
    using fs::perms;
    const perms read_write = perms::owner_read | perms::owner_write;
    for (const char* mask : {"000", "022"}) {
        const ArchivePair pair({{0, 3, "\\edited"},
                                {0, 3, "\\tool"},
                                {0, 3, "\\new"},
                                {0, 3, "\\d\\g"},
                                {0, 3, "\\link"}},
                               "abc");
        write_file(pair.work() / "target", "old");
        fs::create_symlink("../target", pair.out() / "link");
        write_file(pair.out() / "edited", "xyz");
        fs::permissions(pair.out() / "edited", read_write);
        write_file(pair.out() / "tool", "xyz");
        const perms tool_bits = perms::set_uid | perms::owner_all | perms::group_read |
                                perms::group_exec | perms::others_read | perms::others_exec;
        fs::permissions(pair.out() / "tool", tool_bits);
        RunOptions options;
        options.tracer = {"sh", "-c", std::string("umask ") + mask + "; exec \"$@\"", "sh"};
        const RunResult run = pair.run("e", options);
        EXPECT_EQ(run.status, 0) << mask;
        const bool open = std::string(mask) == "000";
        const perms file =
            open ? perms::owner_read | perms::owner_write | perms::group_read | perms::group_write |
                       perms::others_read | perms::others_write
                 : perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
        const perms folder = open ? perms::all
                                  : perms::owner_all | perms::group_read | perms::group_exec |
                                        perms::others_read | perms::others_exec;
        for (const char* name : {"new", "d/g", "link"}) {
            EXPECT_EQ(fs::symlink_status(pair.out() / name).type(), fs::file_type::regular)
                << mask << ' ' << name;
            EXPECT_EQ(fs::status(pair.out() / name).permissions(), file) << mask << ' ' << name;
        }
        EXPECT_EQ(fs::status(pair.out() / "d").permissions(), folder) << mask;
        EXPECT_EQ(fs::status(pair.out() / "edited").permissions(), read_write) << mask;
        EXPECT_EQ(fs::status(pair.out() / "tool").permissions(), tool_bits) << mask;
        EXPECT_EQ(read_file(pair.out() / "tool"), "abc") << mask;
        EXPECT_EQ(read_file(pair.out() / "edited"), "abc") << mask;
        EXPECT_EQ(read_file(pair.work() / "target"), "old") << mask;
    }
}

// A close that fails (a flush the file system refuses) fails the run with its reason: a new file
// made in place keeps what it got, and a replacement is dropped, what stood there kept.
TEST(Reextract, AFailedCloseOfAnEntrysFileEndsTheRun) {
    SKIP_ON_WINDOWS("the calls are Linux's");
    SKIP_UNLESS_TRACEABLE();
    for (const bool existed : {false, true}) {
        const ArchivePair pair({{0, 3, "\\f"}}, "new");
        if (existed) {
            write_file(pair.out() / "f", "edited");
        }
        const fs::path log = pair.scratch.path / "trace";
        const ArchivePair again({{0, 3, "\\f"}}, "new");
        if (existed) {
            write_file(again.out() / "f", "edited");
        }
        const RunResult dry = again.run("e", traced(log, "close,openat"));
        ASSERT_EQ(dry.status, 0);
        // The close of the entry's file is the one after the open of its own descriptor.
        unsigned number = 0;
        unsigned closes = 0;
        bool opened = false;
        std::string fd;
        for (const std::string& line : log_lines(read_file(log))) {
            if (line.rfind("openat(", 0) == 0 &&
                line.find(existed ? "\".wadpair-" : "\"f\"") != std::string::npos &&
                line.find("O_CREAT") != std::string::npos) {
                fd = line.substr(line.rfind("= ") + 2);
                opened = true;
            } else if (line.rfind("close(", 0) == 0) {
                ++closes;
                if (opened && number == 0 && line.rfind("close(" + fd + ")", 0) == 0) {
                    number = closes;
                }
            }
        }
        ASSERT_NE(number, 0U) << read_file(log);
        const ArchivePair failing({{0, 3, "\\f"}}, "new");
        if (existed) {
            write_file(failing.out() / "f", "edited");
        }
        const RunResult failed = failing.run(
            "e", traced("/dev/null", "close",
                        {"-e", "inject=close:error=EIO:when=" + std::to_string(number)}));
        EXPECT_EQ(failed.status, 1) << existed;
        EXPECT_EQ(failed.out, READ_OPENING + " 00000000  00000003  f\n") << existed;
        EXPECT_EQ(after_banner(failed.err), "\nError: Input/output error\n") << existed;
        EXPECT_EQ(read_file(failing.out() / "f"), existed ? "edited" : "new") << existed;
        EXPECT_EQ(names_in(failing.out()), std::vector<std::string>{"f"}) << existed;
    }
}

} // namespace
