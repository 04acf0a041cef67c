// The cases that hold the guards of extraction in place where an ordinary table never reaches
// them: descriptors running out midway, a file system's limits, the console's own files, files of
// two file systems, and the cost of recognising files. (Races are in e2e_races.cpp.)
#include "runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

#define SKIP_UNLESS_TRACEABLE()                                                                    \
    if (const std::string why = resolution_unavailable(WALK_RESOLUTION); !why.empty()) {           \
        GTEST_SKIP() << why;                                                                       \
    }

// `prefix` and the number `i`. (GCC 12 warns falsely on a literal + std::to_string(...).)
std::string numbered(const char* prefix, unsigned i) {
    std::string name = prefix;
    name += std::to_string(i);
    return name;
}

// `count` entries of 1 byte each, all at offset 0, named by `name`(i).
template <typename Name> std::vector<RawEntry> entries_named(unsigned count, Name name) {
    std::vector<RawEntry> entries;
    for (unsigned i = 0; i < count; ++i) {
        std::string stored = "\\";
        stored += name(i);
        entries.push_back({0, 1, stored});
    }
    return entries;
}

std::string lines_of(const std::vector<RawEntry>& entries) {
    std::string lines;
    for (const RawEntry& entry : entries) {
        lines += " 00000000  00000001  " + entry.name.substr(1) + "\n";
    }
    return lines;
}

// A walk that stops midway, at a file where a folder belongs, lets its descriptors go: listing
// passes over every such entry, at a limit that a descriptor lost for each would soon reach.
TEST(Guards, AWalkThatStopsMidwayLetsItsDescriptorsGo) {
    SKIP_ON_WINDOWS("descriptor limits are the build machine's");
    SKIP_UNLESS_RUN_DIRECTLY();
    const auto entries = entries_named(12, [](unsigned i) { return numbered("a\\b\\file\\f", i); });
    for (const Resolution& resolution : {KERNEL_RESOLUTION, WALK_RESOLUTION}) {
        if (!resolution_unavailable(resolution).empty()) {
            continue;
        }
        const ArchivePair pair(entries, "x");
        fs::create_directories(pair.out() / "a/b");
        write_file(pair.out() / "a/b/file", "");
        RunOptions options;
        options.descriptor_limit = 9;
        options.tracer = {"env", "ASAN_OPTIONS=detect_leaks=0"};
        const RunResult run = pair.run("l", resolving(resolution, options));
        EXPECT_EQ(run.status, 0) << resolution.name;
        EXPECT_EQ(run.out, READ_OPENING + lines_of(entries) + count_line(12)) << resolution.name;
        EXPECT_EQ(after_banner(run.err), "") << resolution.name;
    }
}

// With descriptors for the output folder and one more, folders kept are let go while that helps,
// and no longer: a fresh entry two folders deep is made, or the run ends for want of descriptors.
// Into an empty folder at one more, a deep entry's file is made after its folders were let go.
TEST(Guards, LettingKeptFoldersGoEnds) {
    SKIP_ON_WINDOWS("descriptor limits are the build machine's");
    SKIP_UNLESS_RUN_DIRECTLY();
    std::string deep;
    for (int level = 0; level < 40; ++level) {
        deep += "d\\";
    }
    const struct {
        std::string path;
        long limit;
    } cases[] = {{"a\\b\\f", 7}, {deep + "f", 8}, {"a\\b\\f", 8}};
    for (const auto& c : cases) {
        for (const Resolution& resolution : {KERNEL_RESOLUTION, WALK_RESOLUTION}) {
            if (!resolution_unavailable(resolution).empty()) {
                continue;
            }
            const std::string what =
                c.path + " at ulimit -n " + std::to_string(c.limit) + ", " + resolution.name;
            const ArchivePair pair({{0, 1, "\\" + c.path}}, "x");
            RunOptions options;
            options.descriptor_limit = c.limit;
            options.tracer = {"env", "ASAN_OPTIONS=detect_leaks=0"};
            const RunResult run = pair.run("e", resolving(resolution, options));
            const std::string line = " 00000000  00000001  " + c.path + "\n";
            if (c.limit == 7 && run.status == 1) {
                EXPECT_EQ(run.out, READ_OPENING + line) << what;
                EXPECT_EQ(after_banner(run.err), "\nError: Too many open files\n") << what;
                continue;
            }
            EXPECT_EQ(run.status, 0) << what;
            EXPECT_EQ(run.out, READ_OPENING + line + count_line(1)) << what;
            std::string native = c.path;
            std::replace(native.begin(), native.end(), '\\', '/');
            EXPECT_EQ(read_file(pair.out() / native), "x") << what;
        }
    }
}

// The highest descriptor that an strace log of openat, openat2, open and fcntl shows returned:
// descriptors are given lowest first, so one more than it is the most that were open at once.
int highest_descriptor(const std::string& log) {
    int highest = -1;
    for (const std::string& line : log_lines(log)) {
        const bool opens =
            line.starts_with("openat(") || line.starts_with("openat2(") ||
            line.starts_with("open(") ||
            (line.starts_with("fcntl(") && line.find("F_DUPFD") != std::string::npos);
        const std::size_t result = line.rfind(") = ");
        if (!opens || result == std::string::npos || std::isdigit(line[result + 4]) == 0) {
            continue;
        }
        highest = std::max(highest, std::stoi(line.substr(result + 4)));
    }
    return highest;
}

// Over a long run, descriptors stay few: many entries, at ulimit -n 16 and 64, some climbing back
// through links "up" (to a folder above the one kept for the entry before, and to the output
// folder itself), some on fresh paths 40 folders deep, more than the 32 folders kept, so that
// kept folders are let go all the time. Every entry lands at its place with its bytes, listing
// and extracting twice (the second time over the files of the first), and no more descriptors
// are open at once than the standard three, the two archive files, the output folder, the 32
// folders kept, and four for a walk, the entry's file and a link's question: a descriptor lost
// on any of these ways would soon pass either limit.
TEST(Guards, LongRunsThroughClimbingLinksHoldFewDescriptors) {
    SKIP_ON_WINDOWS("descriptor limits are the build machine's");
    SKIP_UNLESS_TRACEABLE();
    const unsigned rounds = 24;
    std::string deep;
    for (int level = 0; level < 40; ++level) {
        deep += "\\d";
    }
    // Entry i holds the four digits of i, at byte 4 i of the data file, which is read with unit 4.
    std::vector<RawEntry> entries;
    std::vector<std::pair<std::string, std::string>> landed; // where each lands, and its bytes
    std::string data;
    std::string lines;
    const auto add = [&](const std::string& path, const std::string& place) {
        const auto index = static_cast<unsigned>(entries.size());
        char bytes[8];
        std::snprintf(bytes, sizeof bytes, "%04u", index);
        char line[32];
        std::snprintf(line, sizeof line, " %08x  00000004  ", 4 * index);
        entries.push_back({index, 4, std::string("\\").append(path)});
        landed.emplace_back(place, bytes);
        data += bytes;
        lines.append(line).append(path).append("\n");
    };
    for (unsigned i = 0; i < rounds; ++i) {
        add(numbered("a\\b\\c\\f", i), numbered("a/b/c/f", i));
        add(numbered("a\\b\\up\\up\\g", i), numbered("g", i));
        add(numbered("a\\b\\c\\up\\h", i), numbered("a/h", i));
        std::string fresh = numbered("deep", i);
        std::string place = fresh;
        fresh.append(deep).append("\\k");
        for (int level = 0; level < 40; ++level) {
            place += "/d";
        }
        add(fresh, place.append("/k"));
    }
    const auto setup = [](const fs::path& out) {
        fs::create_directories(out / "a/b/c");
        fs::create_directory_symlink("..", out / "a/up");
        fs::create_directory_symlink("..", out / "a/b/up");
        fs::create_directory_symlink("../..", out / "a/b/c/up");
    };
    const int most_open = 3 + 2 + 1 + 32 + 4;
    const std::vector<std::vector<const char*>> sequences = {{"l"}, {"e", "e"}};
    for (const long limit : {16L, 64L}) {
        for (const Resolution& resolution : {KERNEL_RESOLUTION, WALK_RESOLUTION}) {
            for (const std::vector<const char*>& commands : sequences) {
                const ArchivePair pair(entries, data);
                setup(pair.out());
                const fs::path log = pair.scratch.path / "trace";
                std::vector<std::string> more;
                if (resolution.injected != nullptr) {
                    more = {"-e", std::string("inject=openat2:error=").append(resolution.injected)};
                }
                RunOptions options;
                options.descriptor_limit = limit;
                for (const char* command : commands) {
                    const std::string what = std::string(command)
                                                 .append(" at ulimit -n ")
                                                 .append(std::to_string(limit))
                                                 .append(", ")
                                                 .append(resolution.name);
                    const RunResult run =
                        run_tool({command, "game.hed", "out", "4"}, pair.work(),
                                 traced(log, "openat,openat2,open,fcntl", more, options));
                    EXPECT_EQ(run.status, 0) << what;
                    EXPECT_EQ(run.out, READ_OPENING + lines +
                                           count_line(static_cast<unsigned>(entries.size())))
                        << what;
                    EXPECT_EQ(after_banner(run.err), "") << what;
                    const int highest = highest_descriptor(read_file(log));
                    EXPECT_GE(highest, 5) << what << ": the trace shows no descriptor";
                    EXPECT_LT(highest, std::min<int>(most_open, static_cast<int>(limit))) << what;
                }
                if (commands.front()[0] == 'e') {
                    for (const auto& [place, bytes] : landed) {
                        EXPECT_EQ(read_file(pair.out() / place), bytes)
                            << place << " at ulimit -n " << limit << ", " << resolution.name;
                    }
                }
            }
        }
    }
}

// A file that cannot be made in a folder that may not be written, without privileges, shows the
// system's reason.
TEST(Guards, AFileInAFolderThatMayNotBeWrittenIsRefusedWithItsReason) {
    SKIP_UNLESS_PERMISSIONS_HOLD();
    for (const char* path : {"f", "sub\\f"}) {
        const ArchivePair pair({{0, 1, std::string("\\") + path}}, "x");
        fs::create_directory(pair.out() / "sub");
        fs::permissions(pair.work(), fs::perms::all);
        for (const fs::path& folder : {pair.out(), pair.out() / "sub"}) {
            fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
        }
        RunOptions options;
        options.unprivileged = true;
        const RunResult run = pair.run("e", options);
        EXPECT_EQ(run.status, 1) << path;
        EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000001  " + path + "\n") << path;
        EXPECT_EQ(after_banner(run.err), "\nError: Permission denied\n") << path;
        EXPECT_EQ(tree_listing(pair.out()), std::vector<std::string>{"sub/"}) << path;
    }
}

// Only regular files that the console writes to are the tool's own: with standard error on the
// null device, a link to it at an entry's name is an ordinary link, replaced.
TEST(Guards, AConsoleStreamOnADeviceIsNoFileOfTheTools) {
    SKIP_ON_WINDOWS("the console streams are redirected by the POSIX harness");
    for (const char* stream : {"out", "err"}) {
        const ArchivePair pair({{0, 1, "\\null"}}, "x");
        fs::create_symlink("/dev/null", pair.out() / "null");
        RunOptions options;
        (std::string(stream) == "out" ? options.out_file : options.err_file) = "/dev/null";
        const RunResult run = pair.run("e", options);
        EXPECT_EQ(run.status, 0) << stream;
        if (std::string(stream) == "err") {
            EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000001  null\n" + count_line(1));
        }
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(pair.out() / "null"))) << stream;
        EXPECT_EQ(read_file(pair.out() / "null"), "x") << stream;
    }
}

// Recognising two paths of one file costs one status call for each file made, whatever the
// table: entries that alternate between new files and files already there do not ask again for
// the files made before.
TEST(Guards, RecognisingFilesCostsOneStatusCallForEachFile) {
    SKIP_ON_WINDOWS("the system calls counted are Linux's");
    SKIP_UNLESS_TRACEABLE();
    const unsigned count = 200;
    const auto entries = entries_named(count, [](unsigned i) { return numbered("f", i); });
    const ArchivePair pair(entries, "x");
    for (unsigned i = 1; i < count; i += 2) {
        write_file(pair.out() / numbered("f", i), "old");
    }
    const fs::path log = pair.scratch.path / "trace";
    const RunResult run = pair.run("e", traced(log, "%%stat"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, READ_OPENING + lines_of(entries) + count_line(count));
    const std::string calls = read_file(log);
    unsigned status_calls = 0;
    for (std::size_t at = calls.find('\n'); at != std::string::npos;
         at = calls.find('\n', at + 1)) {
        ++status_calls;
    }
    // Each file there already is examined and opened (2) and its replacement identified (1),
    // and each new one identified once (1): 4 for each pair of entries, and a few for the
    // start.
    EXPECT_GE(status_calls, count / 2) << "the trace counts no status call:\n" << calls;
    EXPECT_LE(status_calls, 4 * count / 2 + 40) << calls.substr(0, 3000);
    EXPECT_EQ(read_file(pair.out() / "f1"), "x");
}

// Whether the file system of `folder` is one of those that stamp every change of their files
// with this system's clock, where the tool tells the files it made from older ones by their
// times: ext4, XFS, Btrfs, tmpfs.
bool stamps_its_files(const fs::path& folder) {
    struct statfs system {};
    if (statfs(folder.c_str(), &system) != 0) {
        return false;
    }
    const auto type = static_cast<unsigned long>(system.f_type);
    return type == 0xEF53UL || type == 0x58465342UL || type == 0x9123683EUL || type == 0x01021994UL;
}

// A first extraction asks no file it makes for its identity, in a folder that was there or one
// it made: a file that stood at an entry's name since before the run is told apart from those
// by its time. So one met late costs the same after N files made in its folder as after 2N, and
// the files before it are never looked at again.
TEST(Guards, AFileFromBeforeTheRunCostsNothingForTheFilesMadeBeforeIt) {
    SKIP_ON_WINDOWS("the system calls counted are Linux's");
    SKIP_UNLESS_TRACEABLE();
    // In the folder d, which was there, and in n, which the run makes.
    const auto entries_for = [](unsigned count) {
        std::vector<RawEntry> entries;
        for (const char* name : {"n\\f", "d\\f", "\\d\\old", "d\\g", "n\\g"}) {
            if (name[0] == '\\') {
                entries.push_back({0, 1, name});
                continue;
            }
            for (const RawEntry& entry :
                 entries_named(count, [name](unsigned i) { return numbered(name, i); })) {
                entries.push_back(entry);
            }
        }
        return entries;
    };
    const std::vector<RawEntry> entries[] = {entries_for(40), entries_for(80)};
    const ArchivePair few(entries[0], "x");
    const ArchivePair many(entries[1], "x");
    if (!stamps_its_files(few.work())) {
        GTEST_SKIP() << "the scratch folder's file system does not stamp files with the clock";
    }
    write_file(few.out() / "d/old", "old");
    write_file(many.out() / "d/old", "old");
    // A file's time is the clock's when it last changed: a second and more before the run.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    unsigned status_calls[2] = {};
    for (unsigned twice = 0; twice < 2; ++twice) {
        const ArchivePair& pair = twice == 0 ? few : many;
        const fs::path log = pair.scratch.path / "trace";
        const RunResult run = pair.run("e", traced(log, "%%stat"));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, READ_OPENING + lines_of(entries[twice]) +
                               count_line(static_cast<unsigned>(entries[twice].size())));
        EXPECT_EQ(read_file(pair.out() / "d/old"), "x");
        for (const std::string& line : log_lines(read_file(log))) {
            status_calls[twice] += line.empty() ? 0 : 1;
        }
    }
    EXPECT_GT(status_calls[0], 0U) << "the trace shows no status call";
    EXPECT_EQ(status_calls[1], status_calls[0]) << "files made before the old one: N and 2N";
    // A few for the start (more under a sanitizer's runtime), the folders and the old file; far
    // fewer than the 160 files made.
    EXPECT_LT(status_calls[0], 40U);
}

// The folder x and the link y to it, in an output folder: x\f and y\f are one file.
void make_folder_and_link(const ArchivePair& pair) {
    fs::create_directory(pair.out() / "x");
    fs::create_directory_symlink("x", pair.out() / "y");
}

// Options that hold the tool for a second and a half right after it makes x\f, for a run of
// `entries` over the folder and the link, `wrap` making the options it runs with, strace's log
// going to `log`. The call is counted in a first run made the same way, as its number depends on
// what the tool loads.
RunOptions held_after_making_x_f(const std::vector<RawEntry>& entries, const std::string& data,
                                 const std::function<RunOptions(RunOptions)>& wrap,
                                 const fs::path& log) {
    const ArchivePair dry(entries, data);
    make_folder_and_link(dry);
    const fs::path counted = dry.scratch.path / "trace";
    const RunResult run = dry.run("e", wrap(traced(counted, "openat")));
    EXPECT_EQ(run.status, 1) << "the run that counts the calls";
    const unsigned number = call_number(read_file(counted), "openat", {"\"f\"", "O_CREAT"});
    if (number == 0) {
        ADD_FAILURE() << "x\\f is never made:\n" << read_file(counted) << run.out;
    }
    return wrap(traced(
        log, "openat",
        {"-e",
         std::string("inject=openat:delay_exit=1500000:when=").append(std::to_string(number))}));
}

// A file the run made is known as the run's however it looks when a later path lands on it
// through a link: made a second and a half before the file that follows it (the tool held by
// strace after making it; an empty entry, so that no copy stamps it later), or made, after
// another in its folder, by a user who may write it but not read it (umask 444, the tool run as
// nobody).
TEST(Guards, AFileTheRunMadeIsItsOwnHoweverItLooks) {
    SKIP_ON_WINDOWS("the calls and the modes are Linux's");
    SKIP_UNLESS_TRACEABLE();
    const std::vector<RawEntry> entries = {{0, 0, "\\x\\f"}, {0, 1, "\\x\\g"}, {0, 1, "\\y\\f"}};
    const std::string refused = READ_OPENING +
                                " 00000000  00000000  x\\f\n 00000000  00000001  x\\g\n"
                                " 00000000  00000001  y\\f\n\nError: the path y\\f lands on x\\f, "
                                "which this run already extracted\n\n";
    {
        const ArchivePair pair(entries, "x");
        const RunOptions held = held_after_making_x_f(
            entries, "x", [](RunOptions options) { return options; }, pair.scratch.path / "trace");
        make_folder_and_link(pair);
        const RunResult run = pair.run("e", held);
        EXPECT_EQ(run.status, 1) << "held after making x\\f";
        EXPECT_EQ(run.out, refused) << "held after making x\\f";
        EXPECT_EQ(read_file(pair.out() / "x/f"), "") << "held after making x\\f";
    }
    if (permissions_unavailable().empty()) {
        std::vector<RawEntry> after_another = entries;
        after_another.insert(after_another.begin(), {0, 0, "\\x\\e"});
        const ArchivePair pair(after_another, "x");
        make_folder_and_link(pair);
        fs::permissions(pair.out() / "x", fs::perms::all);
        RunOptions options;
        options.unprivileged = true;
        options.tracer = {"sh", "-c", "umask 444; exec \"$@\"", "sh"};
        const RunResult run = pair.run("e", options);
        EXPECT_EQ(run.status, 1) << "a file its maker may not read";
        EXPECT_EQ(run.out,
                  std::string(refused).insert(READ_OPENING.size(), " 00000000  00000000  x\\e\n"))
            << "a file its maker may not read";
        EXPECT_EQ(fs::status(pair.out() / "x/f").permissions(),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
    }
}

// A file changed in the second before the run is as new as the run's own files: the files made
// until then in its folder are identified, and it is none of them, nor is a file of the same name
// in another folder. It is replaced as any file there.
TEST(Guards, AFileChangedJustBeforeTheRunIsNoneOfTheRunsFiles) {
    const ArchivePair pair({{0, 1, "\\a\\f"}, {0, 1, "\\b\\g"}, {0, 1, "\\b\\f"}}, "x");
    write_file(pair.out() / "b/f", "old");
    const RunResult run = pair.run("e");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, READ_OPENING +
                           " 00000000  00000001  a\\f\n 00000000  00000001  b\\g\n"
                           " 00000000  00000001  b\\f\n" +
                           count_line(3));
    EXPECT_EQ(after_banner(run.err), "");
    for (const char* name : {"a/f", "b/g", "b/f"}) {
        EXPECT_EQ(read_file(pair.out() / name), "x") << name;
    }
}

// Where a file system keeps whole seconds (ext4 with 128-byte inodes), a file the run made seems
// to have changed up to a second before the clock's reading before its making: a later path that
// lands on it through a link is still refused.
TEST(Guards, WhereTimesAreWholeSecondsTheRunsFilesAreStillItsOwn) {
    SKIP_ON_WINDOWS("the file system is the build machine's");
    ScratchFolder scratch;
    const Ext4Volume volume(scratch.path / "ext4.img", scratch.path / "out", "-I 128");
    if (!volume.why.empty()) {
        GTEST_SKIP() << volume.why;
    }
    write_file(scratch.path / "game.hed", header_bytes({{0, 5, "\\x\\f"}, {1, 6, "\\y\\f"}}));
    write_file(scratch.path / "game.wad", std::string("first").append(2043, '\0').append("second"));
    fs::create_directory(scratch.path / "out/x");
    fs::create_directory_symlink("x", scratch.path / "out/y");
    const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, READ_OPENING +
                           " 00000000  00000005  x\\f\n 00000800  00000006  y\\f\n\nError: the "
                           "path y\\f lands on x\\f, which this run already extracted\n\n");
    EXPECT_EQ(read_file(scratch.path / "out/x/f"), "first");
}

// Were the wall clock set back while a run makes files, later files could have times before the
// first one's. Once the clock shows it, no time tells a file that the run made from an older one
// any more: a later path that lands on an earlier entry's file through a link is still refused,
// and the file keeps its bytes. The clock is set back by a second and a half just after its first
// reading, before x\\f is made; and by three seconds, with the tool held for a second and a half
// after making x\\f (empty, so that no copy stamps it later), so that the file made after it
// seems to come a second and a half after it.
TEST(Guards, AClockSetBackWhileFilesAreMadeHidesNoneOfThem) {
    SKIP_ON_WINDOWS("the clock is set back through the build machine's C library");
#ifndef WADPAIR_CLOCK_SET_BACK
    GTEST_SKIP() << "the clock's replacement is built on Linux only";
#else
    for (const bool held : {false, true}) {
        if (held && !resolution_unavailable(WALK_RESOLUTION).empty()) {
            continue; // strace cannot hold the tool here
        }
        std::vector<RawEntry> entries = {{0, 5, "\\x\\f"}, {1, 6, "\\y\\f"}};
        if (held) {
            entries = {{0, 0, "\\x\\f"}, {0, 5, "\\x\\g"}, {1, 6, "\\y\\f"}};
        }
        const std::string data = std::string("first").append(2043, '\0').append("second");
        const ArchivePair pair(entries, data);
        make_folder_and_link(pair);
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        // A sanitized build's runtime must come first; the clock's replacement holds no memory.
        const fs::path mark = pair.scratch.path / "clock-read";
        // Under strace, which sets its own, without the leak check, which cannot run there.
        const std::string sanitizer_options = std::string("ASAN_OPTIONS=")
                                                  .append(sanitizer == nullptr ? "" : sanitizer)
                                                  .append(":verify_asan_link_order=0")
                                                  .append(held ? ":detect_leaks=0" : "");
        const std::vector<std::string> environment = {
            std::string("LD_PRELOAD=") + WADPAIR_CLOCK_SET_BACK,
            std::string("WADPAIR_CLOCK_AHEAD_MS=").append(held ? "3000" : "1500"),
            std::string("WADPAIR_CLOCK_MARK=").append(mark.string()), sanitizer_options};
        const auto with_clock = [&environment, &sanitizer_options](RunOptions options) {
            std::replace_if(
                options.tracer.begin(), options.tracer.end(),
                [](const std::string& word) { return word.rfind("ASAN_OPTIONS=", 0) == 0; },
                sanitizer_options);
            options.environment = environment;
            return options;
        };
        // Counted with the clock's replacement loaded too, whose loading opens files.
        const RunResult run =
            pair.run("e", held ? held_after_making_x_f(entries, data, with_clock,
                                                       pair.scratch.path / "trace")
                               : with_clock({}));
        ASSERT_TRUE(fs::exists(mark)) << "the clock was never read through its replacement";
        std::string lines = READ_OPENING + " 00000000  00000005  x\\f\n";
        if (held) {
            lines = READ_OPENING + " 00000000  00000000  x\\f\n 00000000  00000005  x\\g\n";
        }
        EXPECT_EQ(run.status, 1) << held;
        EXPECT_EQ(run.out, lines + " 00000800  00000006  y\\f\n\nError: the path y\\f lands on "
                                   "x\\f, which this run already extracted\n\n")
            << held;
        EXPECT_EQ(after_banner(run.err), "") << held;
        EXPECT_EQ(read_file(pair.out() / "x/f"), held ? "" : "first") << held;
    }
#endif
}

// An output folder whose link L0 leads through a chain of 20 links, each a run of "./" before
// the next, to the folder d: every lookup of a path through L0 from the output folder costs the
// whole chain. No link climbs: the kernel answers EAGAIN for a lookup through ".." whenever a
// rename anywhere on the machine meets it, and the walk that then takes over would add lookups
// that other processes decide.
void make_link_chain(const fs::path& out) {
    fs::create_directories(out / "d");
    for (unsigned i = 0; i < 20; ++i) {
        std::string target;
        for (int run = 0; run < 8; ++run) {
            target += "./";
        }
        target += i + 1 < 20 ? numbered("L", i + 1) : std::string("d");
        fs::create_directory_symlink(target, out / numbered("L", i));
    }
}

// Options that trace the calls `calls` (which must take in openat2) to `log`, with `resolution`.
RunOptions traced_resolving(const fs::path& log, const std::string& calls,
                            const Resolution& resolution) {
    std::vector<std::string> more;
    if (resolution.injected != nullptr) {
        more = {"-e", std::string("inject=openat2:error=") + resolution.injected};
    }
    return traced(log, calls, more);
}

// How many times the kernel answered EAGAIN in a trace, shown with a count that differs: with no
// ".." on the way it should never have to.
unsigned kernel_retries(const std::string& log) {
    unsigned count = 0;
    for (const std::string& line : log_lines(log)) {
        count += line.find("= -1 EAGAIN") != std::string::npos ? 1 : 0;
    }
    return count;
}

// The calls in an strace log that name the chain's first link, each a lookup through it.
unsigned lookups_through_chain(const std::string& log) {
    unsigned count = 0;
    for (const std::string& line : log_lines(log)) {
        if (line.find("\"L0") != std::string::npos &&
            line.find("= -1 EAGAIN") == std::string::npos) {
            ++count;
        }
    }
    return count;
}

// What one entry costs depends on its own path and the links on it, not on how many of its
// folders must be made nor on how many files were made before it: the chain is looked up a few
// times for the run, however long the table or the path, in both ways of resolving.
TEST(Guards, NoEntryLooksUpThePathsOfOthersOrOfEachFolderItMakes) {
    SKIP_ON_WINDOWS("the system calls counted are Linux's");
    SKIP_UNLESS_TRACEABLE();
    for (const Resolution& resolution : {KERNEL_RESOLUTION, WALK_RESOLUTION}) {
        // Folders to make below the chain: M and 2M of them, in one entry.
        unsigned lookups[2] = {};
        unsigned retries[2] = {};
        for (unsigned twice = 0; twice < 2; ++twice) {
            std::string path = "\\L0";
            for (unsigned i = 0; i < 12 * (twice + 1); ++i) {
                path.append("\\").append(numbered("u", i));
            }
            const ArchivePair pair({{0, 1, path + "\\f"}}, "x");
            make_link_chain(pair.out());
            const fs::path log = pair.scratch.path / "trace";
            const RunResult run = pair.run("e", traced_resolving(log, "%file", resolution));
            EXPECT_EQ(run.status, 0) << resolution.name << run.out;
            lookups[twice] = lookups_through_chain(read_file(log));
            retries[twice] = kernel_retries(read_file(log));
        }
        EXPECT_GT(lookups[0], 0U) << resolution.name << ": the trace shows no lookup";
        EXPECT_LE(lookups[1], lookups[0])
            << resolution.name << ": folders to make, M and 2M (" << retries[0] << " and "
            << retries[1] << " EAGAIN answers)";

        // Files made before an entry that finds a file at its name: N and 2N of them.
        for (unsigned twice = 0; twice < 2; ++twice) {
            const unsigned count = 40 * (twice + 1);
            auto entries = entries_named(
                count, [](unsigned i) { return std::string("L0\\").append(numbered("f", i)); });
            entries.push_back({0, 1, "\\L0\\old"});
            const ArchivePair pair(entries, "x");
            make_link_chain(pair.out());
            write_file(pair.out() / "d/old", "old");
            const fs::path log = pair.scratch.path / "trace";
            const RunResult run = pair.run("e", traced_resolving(log, "%file,%stat", resolution));
            EXPECT_EQ(run.status, 0) << resolution.name << run.out;
            EXPECT_EQ(read_file(pair.out() / "d/old"), "x") << resolution.name;
            lookups[twice] = lookups_through_chain(read_file(log));
            retries[twice] = kernel_retries(read_file(log));
        }
        EXPECT_GT(lookups[0], 0U) << resolution.name << ": the trace shows no lookup";
        EXPECT_LE(lookups[1], lookups[0])
            << resolution.name << ": files made before, N and 2N (" << retries[0] << " and "
            << retries[1] << " EAGAIN answers)";
    }
}

// A system out of open files (ENFILE) is taken as a process out of them (EMFILE): folders kept
// are let go and the file made; where nothing can be let go, even listing ends.
TEST(Guards, ASystemOutOfOpenFilesIsTakenAsAProcessOutOfThem) {
    SKIP_ON_WINDOWS("the system calls are Linux's");
    SKIP_UNLESS_TRACEABLE();
    const std::vector<RawEntry> entries = {{0, 1, "\\a\\b\\c\\f"}, {0, 1, "\\a\\b\\c\\g"}};
    unsigned number = 0;
    {
        const ArchivePair dry(entries, "x");
        const fs::path log = dry.scratch.path / "trace";
        ASSERT_EQ(dry.run("e", traced(log, "openat")).status, 0);
        number = call_number(read_file(log), "openat", {"\"g\"", "O_CREAT"});
        ASSERT_GT(number, 0U) << read_file(log);
    }
    const ArchivePair pair(entries, "x");
    const fs::path log = pair.scratch.path / "trace";
    const RunResult run = pair.run(
        "e",
        traced(log, "openat",
               {"-e", std::string("inject=openat:error=ENFILE:when=") + std::to_string(number)}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, READ_OPENING + lines_of(entries) + count_line(2));
    EXPECT_EQ(after_banner(run.err), "");
    EXPECT_NE(read_file(log).find("ENFILE"), std::string::npos);
    EXPECT_EQ(read_file(pair.out() / "a/b/c/g"), "x");

    const ArchivePair listed({{0, 1, "\\a\\b\\f"}}, "x");
    fs::create_directories(listed.out() / "a/b");
    const RunResult list = listed.run(
        "l", traced(listed.scratch.path / "trace", "openat2",
                    {"-e", "inject=openat2:error=ENFILE:when=2"})); // the first asks the kernel
    EXPECT_EQ(list.status, 1);
    EXPECT_EQ(list.out, READ_OPENING + " 00000000  00000001  a\\b\\f\n");
    EXPECT_EQ(after_banner(list.err), "\nError: Too many open files in system\n");
}

// Whether a link at an entry's name leads to a folder below is asked of the kernel; a lack of
// descriptors then is no answer: the run ends for it, and the link stays.
TEST(Guards, ALinkAtANameIsReplacedOnlyOnAnAnswer) {
    SKIP_ON_WINDOWS("the system calls are Linux's");
    SKIP_UNLESS_TRACEABLE();
    const auto setup = [](const ArchivePair& pair) {
        fs::create_directories(pair.out() / "a/b");
        fs::create_directory_symlink(".", pair.out() / "a/b/l");
    };
    unsigned number = 0;
    {
        const ArchivePair dry({{0, 1, "\\a\\b\\l"}}, "x");
        setup(dry);
        const fs::path log = dry.scratch.path / "trace";
        ASSERT_EQ(dry.run("e", traced(log, "openat2")).status, 1);
        number = call_number(read_file(log), "openat2", {"\"a/b/l\""});
        ASSERT_GT(number, 0U) << read_file(log);
    }
    const ArchivePair pair({{0, 1, "\\a\\b\\l"}}, "x");
    setup(pair);
    const RunResult run = pair.run(
        "e",
        traced(pair.scratch.path / "trace", "openat2",
               {"-e", std::string("inject=openat2:error=EMFILE:when=") + std::to_string(number)}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000001  a\\b\\l\n");
    EXPECT_EQ(after_banner(run.err), "\nError: Too many open files\n");
    EXPECT_TRUE(fs::is_symlink(pair.out() / "a/b/l"));
}

// Identities are a device and an inode number: on two fresh tmpfs mounts, whose inode numbers
// run alike, an entry's existing file with the archive's inode number is another file.
TEST(Guards, FilesOfTwoFileSystemsWithOneInodeNumberAreTwoFiles) {
    SKIP_ON_WINDOWS("mounts are the build machine's");
    SKIP_UNLESS_RUN_DIRECTLY();
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs unshare -m (a mount namespace)";
    }
    const ArchivePair pair({{0, 1, "\\x"}}, "x");
    fs::create_directory(pair.work() / "a");
    fs::create_directory(pair.work() / "b");
    // The archive is copied into one mount, and a file made in the other, in the same order, so
    // that its inode number is the data file's; the tool then runs there, in the namespace.
    const std::string script =
        "mount -t tmpfs none a && mount -t tmpfs none b && cp game.hed game.wad a/ && "
        "mkdir b/out && echo old > b/out/x && "
        "[ \"$(stat -c %i a/game.wad)\" = \"$(stat -c %i b/out/x)\" ] || exit 77; "
        "cd a && exec \"$@\"";
    RunOptions options;
    options.tracer = {"unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh"};
    const RunResult run = run_tool({"e", "game.hed", "../b/out"}, pair.work(), options);
    if (run.status == 77) {
        GTEST_SKIP() << "the two mounts gave the files different inode numbers";
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "- read header file game.hed\n- read wad file game.wad\n"
                       "- enter in folder ../b/out\n" +
                           TABLE_HEAD + " 00000000  00000001  x\n" + count_line(1));
    EXPECT_EQ(after_banner(run.err), "");
}

// On exfat-fuse a folded name reaches the file of another, with an inode number of its own, so
// identities cannot tell two entries' paths apart. There an existing item is reused or replaced
// only when the entry's path names it exactly; otherwise the entry is refused, and the file an
// earlier entry made keeps its bytes. An archive extracted again under its own names is not.
TEST(Guards, WhereNamesFoldUnderIdentitiesOfTheirOwnAPathMustNameItsFileExactly) {
    SKIP_ON_WINDOWS("mounts are the build machine's");
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting needs root";
    }
    ScratchFolder scratch;
    const FuseExfat exfat(scratch.path);
    if (!exfat.why.empty()) {
        GTEST_SKIP() << exfat.why;
    }
    const fs::path out = exfat.mount / "out";
    const struct {
        std::vector<std::string> paths;
        std::string refused; // the entry refused, as the table shows it
        std::string kept;    // the earlier file, which keeps its bytes
    } cases[] = {
        {{"A.txt", "a.txt"}, "a.txt", "A.txt"},
        {{"Dir\\f", "dir\\f"}, "dir\\f", "Dir/f"},
    };
    for (const auto& c : cases) {
        fs::remove_all(out);
        fs::create_directory(out);
        std::vector<RawEntry> entries = {{0, 5, "\\" + c.paths[0]}, {1, 5, "\\" + c.paths[1]}};
        write_file(scratch.path / "game.hed", header_bytes(entries));
        write_file(scratch.path / "game.wad",
                   std::string("first").append(2043, '\0').append("other"));
        const RunResult run = run_tool({"e", "game.hed", out.string()}, scratch.path);
        EXPECT_EQ(run.status, 1) << c.refused;
        EXPECT_EQ(run.out,
                  "- read header file game.hed\n- read wad file game.wad\n- enter in folder " +
                      out.string() + "\n" + TABLE_HEAD + " 00000000  00000005  " + c.paths[0] +
                      "\n 00000800  00000005  " + c.paths[1] + "\n\nError: the path " + c.refused +
                      " leads to a file under another name\n\n")
            << c.refused;
        EXPECT_EQ(read_file(out / c.kept), "first") << c.refused;
    }

    // The same names twice: a re-extraction that finds every file under its own name.
    fs::remove_all(out);
    fs::create_directory(out);
    write_file(scratch.path / "game.hed", header_bytes({{0, 5, "\\A.txt"}, {1, 5, "\\Dir\\f"}}));
    for (int round = 0; round < 2; ++round) {
        const RunResult run = run_tool({"e", "game.hed", out.string()}, scratch.path);
        EXPECT_EQ(run.status, 0) << run.out;
    }
    EXPECT_EQ(read_file(out / "A.txt"), "first");
    EXPECT_EQ(read_file(out / "Dir/f"), "other");
    fs::remove_all(out);
}

} // namespace
