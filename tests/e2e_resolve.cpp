// What the resolution of entry paths below the output folder guarantees, whichever way the tool
// resolves them (in the kernel, or by its own walk when the kernel's call is missing or refused):
// a run that ends with status 0 has every entry it counted at its path with its bytes, and the
// two ways give the same answer.
#include "runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace {

// Entry i holds the 4 bytes of `blocks`[i], at offset i in units of 2048.
std::string data_of(const std::vector<std::string>& blocks) {
    std::string data;
    for (const std::string& block : blocks) {
        data += block + std::string(2048 - block.size(), '\0');
    }
    return data;
}

std::string line_of(unsigned index, const std::string& path) {
    static const char* const positions[] = {"00000000", "00000800", "00001000", "00001800"};
    return std::string(" ") + positions[index] + "  00000004  " + path + "\n";
}

// The table whose entry i is `paths`[i], 4 bytes at offset i; the table lines of its first
// `printed` entries are added to *lines.
std::vector<RawEntry> table_of(const std::vector<std::string>& paths, std::size_t printed,
                               std::string* lines) {
    std::vector<RawEntry> entries;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        entries.push_back({static_cast<std::uint32_t>(i), 4, std::string("\\").append(paths[i])});
        if (i < printed) {
            *lines += line_of(static_cast<unsigned>(i), paths[i]);
        }
    }
    return entries;
}

// An entry's name that is a link to a folder below the output folder could be on the path of
// this entry or of one before; replacing it would take their files away from their paths. It is
// refused as a folder at the name is, and the files made before keep their bytes.
TEST(Resolve, NoEntryTakesAnotherEntrysFileFromItsPath) {
    SKIP_ON_WINDOWS("the Windows build writes through a link that stays inside");
    using Setup = std::function<void(const fs::path& out)>;
    const auto folder_and_link = [](const fs::path& out) {
        fs::create_directory(out / "d");
        fs::create_directory_symlink("d", out / "l");
    };
    const auto folder_and_case_link = [](const fs::path& out) {
        fs::create_directory(out / "d");
        fs::create_directory_symlink("d", out / "D");
    };
    const struct {
        const char* what;
        Setup setup;
        std::vector<std::string> paths;
        std::size_t printed; // the entry lines printed, the last of the refused entry
        std::string out;     // after them
        std::string err;
        std::vector<std::string> tree;
        int status = 1;
    } cases[] = {
        {"a link to a folder, replaced between two paths of one file",
         folder_and_link,
         {"l\\f", "l", "d\\f"},
         2,
         "",
         "\nError: Is a directory\n",
         {"d/", "d/f", "l/"}},
        {"two paths of one file through a link",
         folder_and_link,
         {"l\\f", "d\\f"},
         2,
         "\nError: the path d\\f lands on l\\f, which this run already extracted\n\n",
         "",
         {"d/", "d/f", "l/"}},
        // A link whose name differs from its folder's in case alone: on a file system that
        // tells case apart, still another path to the same files.
        {"a folder and a link to it named in another case",
         folder_and_case_link,
         {"d\\f", "D\\f"},
         2,
         "\nError: the path D\\f lands on d\\f, which this run already extracted\n\n",
         "",
         {"D/", "d/", "d/f"}},
        {"a link named in another case, then its folder",
         folder_and_case_link,
         {"D\\f", "d\\f"},
         2,
         "\nError: the path d\\f lands on D\\f, which this run already extracted\n\n",
         "",
         {"D/", "d/", "d/f"}},
        {"a link to the output folder, at the name of an entry below it",
         [](const fs::path& out) { fs::create_directory_symlink(".", out / "l"); },
         {"l\\l"},
         1,
         "",
         "\nError: Is a directory\n",
         {"l/"}},
        {"a link that climbs to a folder inside",
         [](const fs::path& out) {
             fs::create_directories(out / "a/b");
             fs::create_directory_symlink("..", out / "a/b/up");
         },
         {"a\\b\\up"},
         1,
         "",
         "\nError: Is a directory\n",
         {"a/", "a/b/", "a/b/up/"}},
        // One that leads out is on no entry's path: it is replaced, as a link to a file is.
        {"a link to a folder outside",
         [](const fs::path& out) { fs::create_directory_symlink("..", out / "l"); },
         {"l"},
         1,
         count_line(1),
         "",
         {"l"},
         0},
    };
    for (const auto& c : cases) {
        for (const Resolution& resolution : available_resolutions()) {
            const std::string what = std::string(c.what) + ", " + resolution.name;
            std::string lines;
            const ArchivePair pair(table_of(c.paths, c.printed, &lines),
                                   data_of({"AAAA", "BBBB", "CCCC"}));
            c.setup(pair.out());
            const RunResult run =
                run_tool({"e", "game.hed", "out"}, pair.work(), resolving(resolution));
            EXPECT_EQ(run.status, c.status) << what;
            EXPECT_EQ(run.out, READ_OPENING + lines + c.out) << what;
            EXPECT_EQ(after_banner(run.err), c.err) << what;
            EXPECT_EQ(tree_listing(pair.out()), c.tree) << what;
            if (fs::exists(pair.out() / "d/f")) {
                EXPECT_EQ(read_file(pair.out() / "d/f"), "AAAA") << what;
            }
            EXPECT_EQ(fs::is_regular_file(fs::symlink_status(pair.out() / "l")), c.status == 0)
                << what;
            if (c.status == 0) {
                EXPECT_EQ(read_file(pair.out() / "l"), "AAAA") << what;
            }
        }
    }
}

// Lays out `items` in `out`, in order: "name/" is a folder, "name -> text" a symbolic link
// reading text, anything else a file holding "old".
void lay_out(const fs::path& out, const std::vector<std::string>& items) {
    for (const std::string& item : items) {
        const std::size_t arrow = item.find(" -> ");
        if (arrow != std::string::npos) {
            fs::create_symlink(item.substr(arrow + 4), out / item.substr(0, arrow));
        } else if (item.ends_with('/')) {
            fs::create_directory(out / item);
        } else {
            write_file(out / item, "old");
        }
    }
}

// What a tree holds, without following links: each item's path, then "/" for a folder, the
// text of a link, or a file's bytes; sorted.
std::vector<std::string> tree_contents(const fs::path& root) {
    std::vector<std::string> items;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        std::string line = item.path().lexically_relative(root).generic_string();
        if (item.is_symlink()) {
            line.append(" -> ").append(fs::read_symlink(item.path()).string());
        } else if (item.is_directory()) {
            line.append("/");
        } else {
            line.append(": ").append(read_file(item.path()));
        }
        items.push_back(line);
    }
    std::sort(items.begin(), items.end());
    return items;
}

// The walk reads a link's text as the kernel does, a trailing or doubled slash, "." and ".."
// among its components: each small layout of folders, files and links is listed and extracted
// under every way of resolving, and all print the same, end with the same status and leave the
// same tree (the kernel's way, first, also as this table says).
TEST(Resolve, EveryWayOfResolvingReadsLinkTextsAsTheKernelDoes) {
    SKIP_ON_WINDOWS("the links are Linux's, resolved by openat2 or the walk");
    const std::string done_1 = count_line(1);
    const std::string done_2 = count_line(2);
    const std::string leads_out =
        "\nError: the path l\\f leads out of the folder through a symbolic link\n\n";
    const std::string not_a_folder = "\nError: Not a directory\n";
    const struct {
        std::vector<std::string> layout;
        std::vector<std::string> paths;
        std::string out;    // what extraction prints after the entry lines
        std::string err;    // and on standard error after the banner
        const char* landed; // where extraction leaves the first entry's bytes, if anywhere
    } cases[] = {
        {{"d/", "l -> d/"}, {"l\\f"}, done_1, "", "d/f"},
        {{"d/", "d/x/", "l -> d//x"}, {"l\\f"}, done_1, "", "d/x/f"},
        {{"d/", "l -> ./d/"}, {"l\\f"}, done_1, "", "d/f"},
        {{"d/", "l -> d//"}, {"l\\g\\f"}, done_1, "", "d/g/f"},
        {{"d/", "d/x/", "l -> d/./x/"}, {"l\\f"}, done_1, "", "d/x/f"},
        {{"d/", "d/x/", "l -> d/x/..//"}, {"l\\x\\f"}, done_1, "", "d/x/f"},
        {{"d/", "m -> d", "l -> m/"}, {"l\\f"}, done_1, "", "d/f"},
        {{"d/", "l -> d/", "k -> l//"}, {"k\\f"}, done_1, "", "d/f"},
        {{"l -> ./"}, {"l\\f"}, done_1, "", "f"},
        {{"l -> .//"}, {"l\\x\\f"}, done_1, "", "x/f"},
        // A link climbs above the folder kept for the entry before, and is resolved from the
        // output folder instead.
        {{"d/", "d/x/", "d/x/l -> ../"}, {"d\\x\\f", "d\\x\\l\\g"}, done_2, "", "d/x/f"},
        {{"d/", "d/x/", "d/x/l -> ..//x/"}, {"d\\x\\f", "d\\x\\l\\g"}, done_2, "", "d/x/f"},
        // A file with a slash after it, or climbed out of, is no folder.
        {{"f", "l -> f/"}, {"l\\g"}, "", not_a_folder, nullptr},
        {{"f", "l -> f//.."}, {"l\\g"}, "", not_a_folder, nullptr},
        {{"f", "l -> ./f/."}, {"l\\g"}, "", not_a_folder, nullptr},
        {{"f", "l -> f/../"}, {"l\\g"}, "", not_a_folder, nullptr},
        // A ".." is climbed from the folder reached, never taken off the text before it.
        {{"d/", "l -> nowhere/../d/"},
         {"l\\f"},
         "",
         "\nError: No such file or directory\n",
         nullptr},
        {{"m -> nowhere", "l -> m/"},
         {"l\\f"},
         "",
         "\nError: No such file or directory\n",
         nullptr},
        {{"a -> b/", "b -> a//"},
         {"a\\f"},
         "",
         "\nError: Too many levels of symbolic links\n",
         nullptr},
        // Out and back in is still out.
        {{"d/", "l -> ../out/d/"}, {"l\\f"}, leads_out, "", nullptr},
        {{"d/", "l -> d/../../out/d/"}, {"l\\f"}, leads_out, "", nullptr},
        {{"d/", "l -> //d"}, {"l\\f"}, leads_out, "", nullptr},
        {{"d/", "u -> ..", "l -> u/"}, {"l\\f"}, leads_out, "", nullptr},
        {{"b/", "l -> b/../..//"}, {"l\\f"}, leads_out, "", nullptr},
        // At the entry's own name: a link to a folder below is that folder; one that reaches no
        // folder is replaced.
        {{"d/", "l -> d/"}, {"l"}, "", "\nError: Is a directory\n", nullptr},
        {{"l -> .//"}, {"l"}, "", "\nError: Is a directory\n", nullptr},
        {{"f", "l -> f/"}, {"l"}, done_1, "", "l"},
        {{"l -> nowhere/"}, {"l"}, done_1, "", "l"},
    };
    for (const auto& c : cases) {
        std::string layout;
        for (const std::string& item : c.layout) {
            layout.append(layout.empty() ? "" : ", ").append(item);
        }
        for (const char* command : {"e", "l"}) {
            RunResult first;
            std::vector<std::string> first_tree;
            for (const Resolution& resolution : available_resolutions()) {
                const std::string what =
                    layout + ": " + command + " " + c.paths.back() + ", " + resolution.name;
                std::string lines;
                const ArchivePair pair(table_of(c.paths, c.paths.size(), &lines),
                                       data_of({"AAAA", "BBBB"}));
                lay_out(pair.out(), c.layout);
                RunResult run =
                    run_tool({command, "game.hed", "out"}, pair.work(), resolving(resolution));
                run.err = after_banner(run.err);
                const std::vector<std::string> tree = tree_contents(pair.work());
                if (resolution.injected != nullptr) {
                    EXPECT_EQ(run.status, first.status) << what;
                    EXPECT_EQ(run.out, first.out) << what;
                    EXPECT_EQ(run.err, first.err) << what;
                    EXPECT_EQ(tree, first_tree) << what;
                    continue;
                }
                first = run;
                first_tree = tree;
                if (std::string(command) == "e") {
                    EXPECT_EQ(run.status, c.out.starts_with("\n- ") ? 0 : 1) << what;
                    EXPECT_EQ(run.out, READ_OPENING + lines + c.out) << what;
                    EXPECT_EQ(run.err, c.err) << what;
                    if (c.landed != nullptr) {
                        EXPECT_EQ(read_file(pair.out() / c.landed), "AAAA") << what;
                    }
                }
            }
        }
    }
}

// A path may be resolved from a folder kept for the entry before, crossing fewer links in one
// call than the same path from the output folder: 40 links from the kept folder "a" reach
// "a\\l\\m", while from the output folder the link "a" makes 41, more than either way of
// resolving follows. A later entry that asks from the output folder whether the link "l" leads to
// a folder cannot be told; it is refused. One that reaches "a\\l\\m\\g" by a shorter way is
// known by the file's identity, taken when the file was made. Either way the earlier entry keeps
// its file at its path with its bytes.
TEST(Resolve, APathThatCannotBeResolvedAgainFromTheOutputFolderIsNotTakenAsFree) {
    SKIP_ON_WINDOWS("the links followed in one call are counted as Linux counts them");
    const auto chain = [](const fs::path& out) {
        fs::create_directories(out / "d/t/m");
        fs::create_directory_symlink("d", out / "a");
        fs::create_directory_symlink("l1", out / "d/l");
        // Names built by appending: GCC 12 warns falsely on "l" + std::to_string() in Release.
        const auto link_name = [](int i) { return std::string("l").append(std::to_string(i)); };
        for (int i = 1; i < 39; ++i) {
            fs::create_directory_symlink(link_name(i + 1), out / "d" / link_name(i));
        }
        fs::create_directory_symlink("t", out / "d/l39");
    };
    const struct {
        const char* what;
        std::vector<std::string> paths;
        std::string out; // after the entry lines
        std::string err;
    } cases[] = {
        {"the link replaced",
         {"a\\f", "a\\l\\m\\g", "a\\l"},
         "",
         "\nError: Too many levels of symbolic links\n"},
        {"the file written again through another path",
         {"a\\f", "a\\l\\m\\g", "d\\t\\m\\g"},
         "\nError: the path d\\t\\m\\g lands on a\\l\\m\\g, which this run already extracted\n\n",
         ""},
    };
    for (const auto& c : cases) {
        for (const Resolution& resolution : available_resolutions()) {
            const std::string what = std::string(c.what) + ", " + resolution.name;
            std::string lines;
            const ArchivePair pair(table_of(c.paths, c.paths.size(), &lines),
                                   data_of({"AAAA", "BBBB", "CCCC"}));
            chain(pair.out());
            const RunResult run =
                run_tool({"e", "game.hed", "out"}, pair.work(), resolving(resolution));
            EXPECT_EQ(run.status, 1) << what;
            EXPECT_EQ(run.out, READ_OPENING + lines + c.out) << what;
            EXPECT_EQ(after_banner(run.err), c.err) << what;
            EXPECT_TRUE(fs::is_symlink(pair.out() / "d/l")) << what;
            EXPECT_EQ(read_file(pair.out() / "d/t/m/g"), "BBBB") << what;
        }
    }
}

// The walk climbs a ".." by opening it from the folder it reached, as the kernel does: a folder
// that may not be searched stops it there, without privileges.
TEST(Resolve, AFolderThatMayNotBeSearchedStopsAClimbThroughIt) {
    SKIP_ON_WINDOWS("permission bits are the build machine's");
    SKIP_UNLESS_PERMISSIONS_HOLD();
    for (const Resolution& resolution : available_resolutions()) {
        const ArchivePair pair({{0, 4, "\\l\\f"}}, "AAAA");
        for (const fs::path& folder : {pair.work(), pair.out()}) {
            fs::permissions(folder, fs::perms::all);
        }
        fs::create_directory(pair.out() / "b");
        fs::create_directory(pair.out() / "c");
        fs::permissions(pair.out() / "c", fs::perms::all);
        fs::permissions(pair.out() / "b", fs::perms::none);
        fs::create_directory_symlink("b/../c", pair.out() / "l");
        RunOptions options;
        options.unprivileged = true;
        const RunResult run =
            run_tool({"e", "game.hed", "out"}, pair.work(), resolving(resolution, options));
        EXPECT_EQ(run.status, 1) << resolution.name;
        EXPECT_EQ(run.out, READ_OPENING + line_of(0, "l\\f")) << resolution.name;
        EXPECT_EQ(after_banner(run.err), "\nError: Permission denied\n") << resolution.name;
        EXPECT_TRUE(fs::is_empty(pair.out() / "c")) << resolution.name;
    }
}

// The walk takes each step of a path, ".." too, with a few calls, however deep it has gone: a
// link that goes 200 folders down and back up costs about as many opens as its steps. (Climbing
// by walking down again from the top would cost 200 x 200 / 2.)
TEST(Resolve, TheWalkOpensEachFolderOfAPathAboutOnce) {
    SKIP_ON_WINDOWS("the system calls counted are Linux's");
    if (const std::string why = resolution_unavailable(WALK_RESOLUTION); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const int depth = 200;
    std::string down;
    std::string up;
    for (int level = 0; level < depth; ++level) {
        down += "d/";
        up += level + 1 < depth ? "../" : "..";
    }
    const ArchivePair pair({{0, 4, "\\l\\f"}}, "AAAA");
    fs::create_directories(pair.out() / down);
    fs::create_directory_symlink(down + up, pair.out() / "l");
    const fs::path trace = pair.scratch.path / "trace";
    RunOptions options;
    options.tracer = {
        "env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-o", trace, "-e", "trace=openat,openat2",
        "-e",  "inject=openat2:error=ENOSYS"};
    const RunResult run = run_tool({"e", "game.hed", "out"}, pair.work(), options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, READ_OPENING + line_of(0, "l\\f") + count_line(1));
    EXPECT_EQ(read_file(pair.out() / "f"), "AAAA");
    const std::string lines = read_file(trace);
    std::size_t opens = 0;
    for (std::size_t at = lines.find("openat("); at != std::string::npos;
         at = lines.find("openat(", at + 1)) {
        ++opens;
    }
    EXPECT_GE(opens, 2U * depth) << "the walk did not take the link's steps";
    EXPECT_LE(opens, 2U * depth + 40) << lines.substr(0, 2000);
}

// A link that climbs above the folder kept for the entry before is resolved from the output
// folder, which the walk needs two descriptors for beside it: the kept folder is let go for it.
TEST(Resolve, AClimbAboveTheKeptFolderNeedsNoMoreDescriptors) {
    SKIP_ON_WINDOWS("descriptor limits are the build machine's");
    SKIP_UNLESS_RUN_DIRECTLY();
    std::string above; // 38 folders
    for (int level = 0; level < 38; ++level) {
        above += "d\\";
    }
    std::string native = above;
    std::replace(native.begin(), native.end(), '\\', '/');
    for (const Resolution& resolution : {KERNEL_RESOLUTION, WALK_RESOLUTION}) {
        if (!resolution_unavailable(resolution).empty()) {
            continue;
        }
        const ArchivePair pair({{0, 4, "\\" + above + "g"}, {1, 4, "\\" + above + "d\\l\\f"}},
                               data_of({"AAAA", "BBBB"}));
        fs::create_directories(pair.out() / native / "d");
        fs::create_directory_symlink("../..", pair.out() / native / "d/l");
        RunOptions options;
        options.descriptor_limit = 8;
        // A sanitized build's leak check needs a descriptor of its own at the end.
        options.tracer = {"env", "ASAN_OPTIONS=detect_leaks=0"};
        for (const char* command : {"l", "e", "e"}) {
            const std::string what = std::string(resolution.name) + ", " + command;
            const RunResult run =
                run_tool({command, "game.hed", "out"}, pair.work(), resolving(resolution, options));
            EXPECT_EQ(run.status, 0) << what;
            EXPECT_EQ(run.out, READ_OPENING + line_of(0, above + "g") +
                                   line_of(1, above + "d\\l\\f") + count_line(2))
                << what;
            EXPECT_EQ(after_banner(run.err), "") << what;
        }
        EXPECT_EQ(read_file(pair.out() / native / "g"), "AAAA") << resolution.name;
        EXPECT_EQ(read_file(pair.out() / native.substr(2) / "f"), "BBBB") << resolution.name;
    }
}

// The magic links of procfs (a process's cwd, root, fd/N, ns/...) reach objects, not the paths
// their text names: below a folder, the kernel refuses them as too many links, and the walk does
// the same. Listing lets such a folder pass, as one that cannot be made.
TEST(Resolve, AMagicLinkOfProcIsRefusedAsALoop) {
    SKIP_ON_WINDOWS("procfs is Linux's");
    if (!fs::is_symlink("/proc/self/cwd")) {
        GTEST_SKIP() << "no procfs at /proc";
    }
    for (const char* link : {"cwd", "root", "fd\\0", "ns\\net"}) {
        for (const char* command : {"l", "e"}) {
            for (const Resolution& resolution : available_resolutions()) {
                const std::string what =
                    std::string(link) + ", " + command + ", " + resolution.name;
                const std::string path = std::string(link) + "\\f";
                const ArchivePair pair({{0, 4, "\\" + path}}, "AAAA");
                const RunResult run = run_tool({command, "game.hed", "/proc/self"}, pair.work(),
                                               resolving(resolution));
                const std::string opening = "- read header file game.hed\n"
                                            "- read wad file game.wad\n"
                                            "- enter in folder /proc/self\n" +
                                            TABLE_HEAD + line_of(0, path);
                if (std::string(command) == "l") {
                    EXPECT_EQ(run.status, 0) << what;
                    EXPECT_EQ(run.out, opening + count_line(1)) << what;
                    EXPECT_EQ(after_banner(run.err), "") << what;
                } else {
                    EXPECT_EQ(run.status, 1) << what;
                    EXPECT_EQ(run.out, opening) << what;
                    EXPECT_EQ(after_banner(run.err), "\nError: Too many levels of symbolic links\n")
                        << what;
                }
                EXPECT_EQ(tree_listing(pair.work()),
                          (std::vector<std::string>{"game.hed", "game.wad", "out/"}))
                    << what;
            }
        }
    }
}

// The links of procfs that are not magic are links as any other, whatever their text reads: an
// absolute one leads out, as the kernel says, and a magic one whose text is neither absolute nor
// of the form "type:[number]" (an inotify descriptor's "anon_inode:inotify") is still a loop.
TEST(Resolve, TheLinksOfProcAreTakenAsTheKernelTakesThem) {
    SKIP_ON_WINDOWS("procfs is Linux's");
    if (!fs::is_symlink("/proc/self/cwd")) {
        GTEST_SKIP() << "no procfs at /proc";
    }
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    const struct {
        std::string folder;
        std::string path;
        std::string refused; // what listing and extraction print after the entry line
        std::string loop;    // what extraction alone reports on standard error
    } cases[] = {
        {"/proc/" + std::to_string(getpid()), "fd\\" + std::to_string(watch) + "\\f", "",
         "\nError: Too many levels of symbolic links\n"},
        {"/proc", "fs\\xfs\\stat\\f",
         "\nError: the path fs\\xfs\\stat\\f leads out of the folder through a symbolic link\n\n",
         ""},
    };
    for (const auto& c : cases) {
        if (c.path.starts_with("fs") && !fs::is_symlink("/proc/fs/xfs/stat")) {
            continue; // the one absolute link of procfs known to be there when xfs is loaded
        }
        for (const char* command : {"l", "e"}) {
            for (const Resolution& resolution : available_resolutions()) {
                const std::string what = c.path + ", " + command + ", " + resolution.name;
                const ArchivePair pair({{0, 4, "\\" + c.path}}, "AAAA");
                const RunResult run =
                    run_tool({command, "game.hed", c.folder}, pair.work(), resolving(resolution));
                const std::string opening = "- read header file game.hed\n"
                                            "- read wad file game.wad\n"
                                            "- enter in folder " +
                                            c.folder + "\n" + TABLE_HEAD + line_of(0, c.path);
                const bool listed = std::string(command) == "l" && c.refused.empty();
                EXPECT_EQ(run.status, listed ? 0 : 1) << what;
                EXPECT_EQ(run.out, opening + (listed ? count_line(1) : c.refused)) << what;
                EXPECT_EQ(after_banner(run.err), listed ? "" : c.loop) << what;
            }
        }
    }
    close(watch);
}

// What the kernel's call answers after it has been asked once: EAGAIN is tried again, a few
// times, for one path; the path is then walked, and the next path goes to the kernel again.
TEST(Resolve, RenamesThatKeepTheKernelFromProvingAPathHandOnlyThatPathToTheWalk) {
    SKIP_ON_WINDOWS("the system calls counted are Linux's");
    if (const std::string why = resolution_unavailable(WALK_RESOLUTION); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const struct {
        std::vector<std::string> paths;
        const char* when; // the calls that answer EAGAIN; the first is the question
        unsigned calls;   // the calls made
    } cases[] = {
        {{"a\\b\\f"}, "2..10", 10},            // nine tries, then the walk
        {{"a\\b\\f"}, "2..9", 10},             // the ninth try succeeds
        {{"a\\b\\f", "c\\d\\g"}, "2..10", 11}, // the next path goes to the kernel again
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.paths.size()) + " paths, when=" + c.when;
        std::vector<RawEntry> entries;
        std::string lines;
        for (std::size_t i = 0; i < c.paths.size(); ++i) {
            entries.push_back({static_cast<std::uint32_t>(i), 4, "\\" + c.paths[i]});
            lines += line_of(static_cast<unsigned>(i), c.paths[i]);
        }
        const ArchivePair pair(entries, data_of({"AAAA", "BBBB"}));
        fs::create_directories(pair.out() / "a/b");
        fs::create_directories(pair.out() / "c/d");
        const fs::path trace = pair.scratch.path / "trace";
        RunOptions options;
        options.tracer = {"env",
                          "ASAN_OPTIONS=detect_leaks=0",
                          "strace",
                          "-o",
                          trace,
                          "-e",
                          "trace=openat2",
                          "-e",
                          std::string("inject=openat2:error=EAGAIN:when=") + c.when};
        const RunResult run = run_tool({"e", "game.hed", "out"}, pair.work(), options);
        EXPECT_EQ(run.status, 0) << what;
        EXPECT_EQ(run.out, READ_OPENING + lines + count_line(static_cast<unsigned>(c.paths.size())))
            << what;
        const std::string calls = read_file(trace);
        unsigned count = 0;
        for (std::size_t at = calls.find("openat2("); at != std::string::npos;
             at = calls.find("openat2(", at + 1)) {
            ++count;
        }
        EXPECT_EQ(count, c.calls) << what << "\n" << calls;
        EXPECT_EQ(read_file(pair.out() / "a/b/f"), "AAAA") << what;
    }
}

// What `path` holds, or nothing while it cannot be read.
std::string bytes_if_any(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a run stopped midway did, beside what it printed.
struct StoppedRun {
    RunResult result;
    bool stopped = false;     // the tool stood stopped, and the change was made then
    std::string stopped_call; // the last openat line of the trace before the stop
};

// Extracts the table of `setup`'s pair with the walk resolving every path, under strace, which
// stops the tool (SIGSTOP) just after its openat call whose line holds each of `needles`, found by
// a dry run from the same start. `change` alters the output folder while the tool stands stopped;
// only then is it continued (SIGCONT). The stop is read from strace's log, not waited out, so the
// change falls between those two calls of the tool however fast or slow the machine is.
StoppedRun run_stopped(const std::function<std::unique_ptr<ArchivePair>()>& setup,
                       const std::vector<std::string>& needles,
                       const std::function<void(const ArchivePair&)>& change,
                       std::unique_ptr<ArchivePair>* kept) {
    const std::vector<std::string> walk = {"-e", "inject=openat2:error=ENOSYS"};
    StoppedRun stopped;
    unsigned number = 0;
    {
        const std::unique_ptr<ArchivePair> dry = setup();
        const fs::path log = dry->scratch.path / "trace";
        dry->run("e", traced(log, "openat,openat2", walk));
        number = call_number(read_file(log), "openat", needles);
        if (number == 0) {
            ADD_FAILURE() << "no such call:\n" << read_file(log);
            return stopped;
        }
    }
    *kept = setup();
    const ArchivePair& pair = **kept;
    const fs::path log = pair.scratch.path / "trace";
    const fs::path pid_file = pair.scratch.path / "pid";
    // strace -D leaves the tool the process that the shell was, whose number the shell wrote.
    RunOptions options =
        traced(log, "openat,openat2",
               {"-D", "-e", walk[1], "-e",
                std::string("inject=openat:signal=SIGSTOP:when=").append(std::to_string(number))});
    options.tracer.insert(options.tracer.begin(),
                          {"sh", "-c", "echo $$ >\"$0\" && exec \"$@\"", pid_file.string()});
    std::atomic<bool> over = false;
    std::thread changer([&] {
        const std::string stop = "\n--- stopped by SIGSTOP ---\n";
        std::string trace;
        while (!over && (trace = bytes_if_any(log)).find(stop) == std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (over) {
            return; // it ended without stopping
        }
        const std::string before = trace.substr(0, trace.find(stop));
        std::size_t line = before.rfind("\nopenat(");
        line = line == std::string::npos ? 0 : line + 1;
        stopped.stopped_call = before.substr(line, before.find('\n', line) - line);
        change(pair);
        stopped.stopped = true;
        kill(std::stoi(bytes_if_any(pid_file)), SIGCONT);
    });
    stopped.result = pair.run("e", options);
    over = true;
    changer.join();
    return stopped;
}

// After opening "..", the walk keeps it only when it is the folder that the walk came down
// through; otherwise a folder of the way has moved, and the walk goes down again from the output
// folder by the names it took, never following a link that took a name's place. The tool is
// stopped by strace just after it opened a folder of a link's text (x/y/../sub: the folder y),
// while the test moves folders under it, whatever the time that takes. Climbing from the folder
// y moved away reaches another folder than x: the walk goes down again to x/sub, and nothing is
// written where the moved folder's ".." now leads.
TEST(Resolve, TheWalkClimbsOnlyToTheFolderItCameDownThrough) {
    SKIP_ON_WINDOWS("the system calls are Linux's");
    if (const std::string why = resolution_unavailable(WALK_RESOLUTION); !why.empty()) {
        GTEST_SKIP() << why;
    }
    using Change = std::function<void(const ArchivePair&)>;
    const auto outside = [](const ArchivePair& pair) { return pair.scratch.path / "outside"; };
    const struct {
        const char* what;
        const char* link;   // the text of out/l; the entry is l\f
        const char* stop;   // the folder whose opening the tool is stopped after
        Change change;      // made while it stands stopped there
        std::string out;    // after the entry line
        std::string err;    // after the banner
        const char* landed; // where, below the output folder, the entry's bytes land
        std::vector<std::string> outside_tree;
    } cases[] = {
        {"the folder reached moved out of the output folder",
         "x/y/../sub",
         "y",
         [&](const ArchivePair& pair) { fs::rename(pair.out() / "x/y", outside(pair) / "y"); },
         count_line(1),
         "",
         "x/sub/f",
         {"sub/", "y/", "y/z/"}},
        {"the folder reached moved to the top of the output folder",
         "x/y/../sub",
         "y",
         [](const ArchivePair& pair) { fs::rename(pair.out() / "x/y", pair.out() / "y2"); },
         count_line(1),
         "",
         "x/sub/f",
         {"sub/"}},
        {"the folder reached and the one above it moved out together",
         "x/y/z/../../sub",
         "z",
         [&](const ArchivePair& pair) { fs::rename(pair.out() / "x/y", outside(pair) / "y"); },
         count_line(1),
         "",
         "x/sub/f",
         {"sub/", "y/", "y/z/"}},
        {"the folder reached moved out from two folders down",
         "x/y/z/../../sub",
         "z",
         [&](const ArchivePair& pair) { fs::rename(pair.out() / "x/y/z", outside(pair) / "z"); },
         count_line(1),
         "",
         "x/sub/f",
         {"sub/", "z/"}},
        // Going down again by the names taken meets a link at x, which it does not follow.
        {"the folder above, replaced by a link out",
         "x/y/../sub",
         "y",
         [](const ArchivePair& pair) {
             fs::rename(pair.out() / "x/y", pair.out() / "y2");
             fs::rename(pair.out() / "x", pair.out() / "x.old");
             fs::create_directory_symlink("../../outside", pair.out() / "x");
         },
         "",
         "\nError: Not a directory\n",
         nullptr,
         {"sub/"}},
    };
    for (const auto& c : cases) {
        std::unique_ptr<ArchivePair> pair;
        const StoppedRun run = run_stopped(
            [&] {
                auto made =
                    std::make_unique<ArchivePair>(std::vector<RawEntry>{{0, 1, "\\l\\f"}}, "x");
                fs::create_directories(made->out() / "x/y/z");
                fs::create_directories(made->out() / "x/sub");
                fs::create_directories(made->out() / "sub");
                fs::create_directories(outside(*made) / "sub");
                fs::create_directory_symlink(c.link, made->out() / "l");
                return made;
            },
            {std::string("\"").append(c.stop).append("\""), "O_PATH"}, c.change, &pair);
        ASSERT_TRUE(run.stopped) << c.what;
        EXPECT_NE(run.stopped_call.find(std::string("\"").append(c.stop).append("\"")),
                  std::string::npos)
            << c.what << ": stopped after " << run.stopped_call;
        EXPECT_EQ(run.result.status, c.out.empty() ? 1 : 0) << c.what;
        EXPECT_EQ(run.result.out, READ_OPENING + " 00000000  00000001  l\\f\n" + c.out) << c.what;
        EXPECT_EQ(after_banner(run.result.err), c.err) << c.what;
        if (c.landed != nullptr) {
            EXPECT_EQ(read_file(pair->out() / c.landed), "x") << c.what;
        }
        EXPECT_TRUE(fs::is_empty(pair->out() / "sub")) << c.what;
        EXPECT_EQ(tree_listing(outside(*pair)), c.outside_tree) << c.what;
    }
}

// An automount point takes its mount when a lookup goes into it as a folder: the kernel's one call
// for an entry's folders, like the walk's open of each folder, triggers it, so that the entry's
// folder is the file system mounted there and not the empty point below it. debugfs's folder
// "tracing" is such a point (for tracefs): a fresh debugfs, in a mount namespace of the run's own,
// has it unmounted until something looks into it. Listing makes nothing there.
TEST(Resolve, AnAutomountPointOnAnEntrysPathTakesItsMount) {
    SKIP_ON_WINDOWS("mounts are the build machine's");
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting debugfs needs root";
    }
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs unshare -m (a mount namespace)";
    }
    // Mounts debugfs at out/dbg, runs the tool, and writes to "mount" whether tracing was mounted
    // after it; without the tool, a status call on its file system mounts it, or it is no
    // automount point.
    const std::string script =
        "mount -t debugfs none out/dbg 2>/dev/null || exit 77; "
        "ls out/dbg | grep -qx tracing || exit 78; "
        "point=\" $(pwd -P)/out/dbg/tracing \"; "
        "grep -qF \"$point\" /proc/self/mountinfo && exit 79; "
        "\"$@\"; status=$?; "
        "if grep -qF \"$point\" /proc/self/mountinfo; then echo mounted >mount; "
        "else stat -f out/dbg/tracing/ >/dev/null 2>&1; "
        "if grep -qF \"$point\" /proc/self/mountinfo; then echo 'not by the tool' >mount; "
        "else echo 'no automount point' >mount; fi; fi; exit $status";
    for (const Resolution& resolution : available_resolutions()) {
        const ArchivePair pair({{0, 1, "\\dbg\\tracing\\f"}}, "x");
        fs::create_directory(pair.out() / "dbg");
        RunOptions options = resolving(resolution);
        options.tracer.insert(options.tracer.begin(), {"unshare", "-m", "--propagation", "private",
                                                       "sh", "-c", script, "sh"});
        const RunResult run = pair.run("l", options);
        const std::string mount = bytes_if_any(pair.work() / "mount");
        switch (run.status) {
        case 77:
            GTEST_SKIP() << "cannot mount debugfs here";
        case 78:
            GTEST_SKIP() << "debugfs has no folder tracing here (a kernel without tracefs)";
        case 79:
            GTEST_SKIP() << "tracing was mounted before anything looked into it";
        default:
            break;
        }
        if (mount == "no automount point\n") {
            GTEST_SKIP() << "debugfs's tracing is no automount point on this kernel";
        }
        EXPECT_EQ(run.status, 0) << resolution.name;
        EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000001  dbg\\tracing\\f\n" + count_line(1))
            << resolution.name;
        EXPECT_EQ(after_banner(run.err), "") << resolution.name;
        EXPECT_EQ(mount, "mounted\n") << resolution.name;
    }
}

} // namespace
