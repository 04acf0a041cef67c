// Reading into an output folder that already holds things, from tables that ask for what the
// file system cannot give, with the standard descriptors closed: nothing outside the folder may
// change, the run never waits, and every refusal comes after the entry's line with status 1.
#include "runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// sandbox/work holds the archive pair and the output folder out; sandbox/outside holds victim,
// a file that no run may change, and nothing else.
struct Sandbox {
    Sandbox(const std::string& header, const std::string& data) {
        write_file(work() / "game.hed", header);
        write_file(work() / "game.wad", data);
        fs::create_directories(out());
        write_file(outside() / "victim", "unmodified");
    }
    fs::path work() const {
        return scratch.path / "work";
    }
    fs::path out() const {
        return work() / "out";
    }
    fs::path outside() const {
        return scratch.path / "outside";
    }
    RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) const {
        return run_tool(args, work(), options);
    }
    // Checks that nothing outside the output folder changed.
    void expect_outside_untouched(const std::string& what) const {
        EXPECT_EQ(tree_listing(outside()), std::vector<std::string>{"victim"}) << what;
        EXPECT_EQ(read_file(outside() / "victim"), "unmodified") << what;
    }
    ScratchFolder scratch;
};

void make_fifo(const fs::path& path) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
}

void make_socket(const fs::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    close(fd);
}

// The position 0xFFFFFFFE units of 2147483647 bytes lies beyond what ext4 allows (16 TiB); tmpfs
// and some others allow every position below 2^63, and there it is reachable.
const std::uint64_t FAR_POSITION = 0xFFFFFFFEULL * 0x7FFFFFFFULL;

bool reachable_here(const fs::path& folder) {
    const fs::path probe = folder / "probe";
    write_file(probe, "");
    const int fd = open(probe.c_str(), O_RDONLY);
    const bool reachable = lseek(fd, static_cast<off_t>(FAR_POSITION), SEEK_SET) >= 0;
    close(fd);
    fs::remove(probe);
    return reachable;
}

TEST(Hostile, APositionTheDataFileCannotTakeEndsTheRunAtItsEntry) {
    SKIP_ON_WINDOWS("the limit is the Linux file system's");
    for (const char* command : {"l", "e"}) {
        const Sandbox sandbox(header_bytes({{0, 1, "\\a"}, {0xFFFFFFFEU, 1, "\\sub\\b"}}), "A");
        if (reachable_here(sandbox.work())) {
            GTEST_SKIP() << "this file system can position a file at 0x7ffffffe00000002";
        }
        const RunResult run = sandbox.run({command, "game.hed", "out", "2147483647"});
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_EQ(run.out,
                  READ_OPENING + " 00000000  00000001  a\n 7ffffffe00000002  00000001  sub\\b\n")
            << command;
        EXPECT_EQ(after_banner(run.err), "\nError: Invalid argument\n") << command;
        // The entry that cannot be read leaves nothing behind, not even its folder.
        const std::vector<std::string> left = std::string(command) == "e"
                                                  ? std::vector<std::string>{"a"}
                                                  : std::vector<std::string>{};
        EXPECT_EQ(tree_listing(sandbox.out()), left) << command;
    }
}

// The data file is positioned once for each entry that lies beyond its end, where only the seek
// can tell whether the position can be taken, and never for one inside it, where it always can.
TEST(Hostile, EachEntryIsPositionedAtMostOnce) {
    SKIP_ON_WINDOWS("the system calls counted are Linux's");
    SKIP_UNLESS_RUN_DIRECTLY();
    if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs strace, allowed to trace";
    }
    const std::string data = "aaaa" + std::string(2044, '\0') + "bbbb" + std::string(2044, '\0');
    const std::vector<RawEntry> entries = {
        {0, 4, "\\a"},      {1, 4, "\\b"},    {1, 0, "\\b-again"}, {2, 0, "\\at-the-end"},
        {7, 0, "\\beyond"}, {0, 2, "\\back"}, {9, 0, "\\further"}, {1, 2, "\\b-once-more"},
    };
    const unsigned beyond = 3; // at-the-end, beyond, further
    for (const char* command : {"l", "e"}) {
        const Sandbox sandbox(header_bytes(entries), data);
        RunOptions options;
        const fs::path trace = sandbox.scratch.path / "trace";
        // A sanitized build's leak check cannot run under a tracer; it has its own runs.
        options.tracer = {
            "env",        "ASAN_OPTIONS=detect_leaks=0", "strace", "-o", trace.string(), "-e",
            "trace=lseek"};
        const RunResult run = sandbox.run({command, "game.hed", "out"}, options);
        EXPECT_EQ(run.status, 0) << command << run.out;
        std::string lines = read_file(trace);
        unsigned seeks = 0;
        for (std::size_t at = lines.find("lseek("); at != std::string::npos;
             at = lines.find("lseek(", at + 1)) {
            ++seeks;
        }
        EXPECT_EQ(seeks, beyond) << command << "\n" << lines;
    }
}

// A header file on a FIFO with a writer is read as the writer sends it: opening does not wait,
// but reading does.
TEST(Hostile, AHeaderFileOnAFifoIsReadAsItsWriterSendsIt) {
    SKIP_ON_WINDOWS("FIFOs are the build machine's");
    const Sandbox sandbox("", "A");
    const fs::path header = sandbox.work() / "game.hed";
    fs::remove(header);
    make_fifo(header);
    const pid_t writer = fork();
    if (writer == 0) {
        // Waits in open for the tool, then sends the table a little later.
        const int fd = open(header.c_str(), O_WRONLY);
        usleep(200000);
        const std::string table = header_bytes({{0, 1, "\\a"}});
        const bool sent =
            fd >= 0 && write(fd, table.data(), table.size()) == static_cast<ssize_t>(table.size());
        _exit(sent ? 0 : 1);
    }
    ASSERT_GT(writer, 0);
    usleep(100000); // the writer is waiting in open by now
    const RunResult run = sandbox.run({"e", "game.hed", "out"});
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000001  a\n" + count_line(1));
    EXPECT_EQ(read_file(sandbox.out() / "a"), "A");
}

TEST(Hostile, OpeningAnArchiveOnAFifoNeverWaits) {
    SKIP_ON_WINDOWS("FIFOs are the build machine's");
    const struct {
        const char* what;
        const char* fifo;
        std::string out;
        std::string err;
    } cases[] = {
        // No writer: the header reads as empty, which the first field cannot be.
        {"header file", "game.hed",
         "- read header file game.hed\n- read wad file game.wad\n" +
             std::string("- enter in folder out\n") + TABLE_HEAD,
         "\nError: Input/output error\n"},
        // A FIFO cannot be positioned, which shows at the first entry.
        {"data file", "game.wad", READ_OPENING + " 00000000  00000001  a\n",
         "\nError: Illegal seek\n"},
    };
    for (const auto& c : cases) {
        for (const char* command : {"l", "e"}) {
            const Sandbox sandbox(header_bytes({{0, 1, "\\a"}}), "A");
            fs::remove(sandbox.work() / c.fifo);
            make_fifo(sandbox.work() / c.fifo);
            const RunResult run = sandbox.run({command, "game.hed", "out"});
            EXPECT_EQ(run.status, 1) << c.what << " " << command;
            EXPECT_EQ(run.out, c.out) << c.what << " " << command;
            EXPECT_EQ(after_banner(run.err), c.err) << c.what << " " << command;
            EXPECT_TRUE(fs::is_empty(sandbox.out())) << c.what << " " << command;
        }
    }
}

// Whatever stands at an entry's own name, the entry's bytes land in a new regular file of that
// name below the output folder, and nothing it pointed to changes.
// Windows (Wine, here) takes a link for what it leads to and cannot remove one safely: there a
// link that leads out is refused and kept, and a hard link is replaced as everywhere.
TEST(Hostile, AnItemAtAnEntrysNameIsReplacedNeverWrittenThrough) {
    using Setup = std::function<void(const Sandbox&, const fs::path&)>;
    // What the Windows build does: replace the item, refuse it as leading out (a link that leads
    // nowhere cannot be shown not to), refuse it as another name of a file, refuse it as what the
    // system cannot show to stay inside, or nothing, the item being none.
    enum Windows { replaced, refused, other_name, unconfirmed, not_there };
    // A hard link of the victim beside the output folder, at work/<sibling>/<name>, and the path
    // of a link at sub/ to it.
    const auto beside = [](const Sandbox& sandbox, const std::string& sibling,
                           const std::string& name) {
        fs::create_directories((sandbox.work() / sibling / name).parent_path());
        fs::create_hard_link(sandbox.outside() / "victim", sandbox.work() / sibling / name);
        return fs::path("../..") / sibling / name;
    };
    const struct {
        const char* what;
        Setup setup;
        Windows windows = refused;
        bool unprivileged = false;       // run as the user nobody when run as root
        const char* name = "readme.txt"; // the entry's name in sub
    } cases[] = {
        {"a link to a file outside",
         [](const Sandbox&, const fs::path& item) {
             fs::create_symlink("../../../outside/victim", item);
         }},
        {"an absolute link to a file outside",
         [](const Sandbox& sandbox, const fs::path& item) {
             fs::create_symlink(sandbox.outside() / "victim", item);
         }},
        {"a dangling link",
         [](const Sandbox&, const fs::path& item) {
             fs::create_symlink("../../../outside/new", item);
         }},
        {"a hard link to a file outside",
         [](const Sandbox& sandbox, const fs::path& item) {
             fs::create_hard_link(sandbox.outside() / "victim", item);
         },
         replaced},
        {"a FIFO", [](const Sandbox&, const fs::path& item) { make_fifo(item); }, not_there},
        {"a socket", [](const Sandbox&, const fs::path& item) { make_socket(item); }, not_there},
        {"a link to a folder outside",
         [](const Sandbox&, const fs::path& item) {
             fs::create_symlink("../../../outside", item);
         }},
        // Replacing it needs the right to write the folder, not the file.
        {"a read-only hard link to a file outside, without privileges",
         [](const Sandbox& sandbox, const fs::path& item) {
             fs::create_hard_link(sandbox.outside() / "victim", item);
             fs::permissions(item, fs::perms::owner_read | fs::perms::group_read |
                                       fs::perms::others_read);
             for (const fs::path& folder : {sandbox.work(), sandbox.out(), item.parent_path()}) {
                 fs::permissions(folder, fs::perms::all);
             }
         },
         replaced, true},
        // Folders whose names begin as the output folder's do, or differ from it in case alone,
        // are other folders.
        {"a link to a file in a folder beside whose name begins the same",
         [&](const Sandbox& sandbox, const fs::path& item) {
             fs::create_symlink(beside(sandbox, "outside", "victim"), item);
         }},
        {"a link to a file in a folder beside whose name differs in case",
         [&](const Sandbox& sandbox, const fs::path& item) {
             fs::create_symlink(beside(sandbox, "OUT", "sub/victim"), item);
         }},
        {"a link to a folder beside whose name differs in case",
         [&](const Sandbox& sandbox, const fs::path& item) {
             beside(sandbox, "OUT", "sub/victim");
             fs::create_directory_symlink("../../OUT/sub", item);
         }},
        // The system cannot tell the final path of a file past the old limit of 260 characters
        // (Wine), and what it cannot tell cannot be shown to stay inside.
        {"a link to a file outside by a path past the old limit",
         [&](const Sandbox& sandbox, const fs::path& item) {
             fs::create_symlink(
                 beside(sandbox, std::string(120, 'l') + "/" + std::string(140, 'm'), "victim"),
                 item);
         },
         unconfirmed},
        // A file with a name outside, reached by a name that is not that file's own.
        {"a link to a hard link of a file outside",
         [](const Sandbox& sandbox, const fs::path& item) {
             fs::create_hard_link(sandbox.outside() / "victim", item.parent_path() / "y");
             fs::create_symlink("y", item);
         },
         other_name},
        {"a hard link of a file outside in a folder reached through a link",
         [](const Sandbox& sandbox, const fs::path& item) {
             fs::remove(item.parent_path());
             fs::create_directory(sandbox.out() / "real");
             fs::create_hard_link(sandbox.outside() / "victim",
                                  sandbox.out() / "real" / "readme.txt");
             fs::create_directory_symlink("real", item.parent_path());
         },
         other_name},
        // Its name is not the entry's, and no entry named it: it is never removed.
        {"a hard link of a file outside named in another case",
         [](const Sandbox& sandbox, const fs::path& item) {
             fs::create_hard_link(sandbox.outside() / "victim", item.parent_path() / "README.TXT");
         },
         other_name},
        // Wine's short name for longfilename.txt, which dir /x shows.
        {"a hard link of a file outside reached by its short name",
         [](const Sandbox& sandbox, const fs::path& item) {
             fs::create_hard_link(sandbox.outside() / "victim",
                                  item.parent_path() / "longfilename.txt");
         },
         other_name, false, "LONG~LMQ.TXT"},
    };
    for (const auto& c : cases) {
        if ((c.unprivileged && !permissions_unavailable().empty()) ||
            (tool_under_test.windows && c.windows == not_there)) {
            continue;
        }
        const std::string entry = std::string("sub\\") + c.name;
        const Sandbox sandbox(header_bytes({{0, 3, "\\" + entry}}), "new");
        fs::create_directory(sandbox.out() / "sub");
        const fs::path written = sandbox.out() / "sub" / c.name;
        c.setup(sandbox, sandbox.out() / "sub/readme.txt");
        const std::vector<std::string> before = tree_listing(sandbox.out());
        RunOptions options;
        options.unprivileged = c.unprivileged;
        const RunResult run = sandbox.run({"e", "game.hed", "out"}, options);
        const std::string line = READ_OPENING + " 00000000  00000003  " + entry + "\n";
        if (tool_under_test.windows && c.windows != replaced) {
            const std::string refusal =
                c.windows == other_name
                    ? "\nError: the path " + entry + " leads to a file under another name\n\n"
                : c.windows == unconfirmed
                    ? "\nError: the system cannot show that the path " + entry +
                          " stays inside the folder\n\n"
                    : "\nError: the path " + entry +
                          " leads out of the folder through a symbolic link\n\n";
            EXPECT_EQ(run.status, 1) << c.what;
            EXPECT_EQ(run.out, line + refusal) << c.what;
            EXPECT_EQ(after_banner(run.err), "") << c.what;
            EXPECT_EQ(tree_listing(sandbox.out()), before) << c.what; // all left as it was
            sandbox.expect_outside_untouched(c.what);
            continue;
        }
        EXPECT_EQ(run.status, 0) << c.what;
        EXPECT_EQ(run.out, line + count_line(1)) << c.what;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(written))) << c.what;
        EXPECT_EQ(fs::hard_link_count(written), 1U) << c.what;
        EXPECT_EQ(read_file(written), "new") << c.what;
        sandbox.expect_outside_untouched(c.what);
    }
}

// A plain file at an entry's name is replaced whole by a new file beside it, which takes its
// name and its permission bits, and nothing else is left beside it; a folder is not replaced.
TEST(Hostile, APlainFileIsReplacedWholeAndAFolderIsNot) {
    const Sandbox sandbox(header_bytes({{0, 3, "\\file"}, {0, 3, "\\folder"}}), "new");
    write_file(sandbox.out() / "file", "an older and longer file");
    // Bits the umask would take from a new file too.
    const fs::perms bits = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::group_write | fs::perms::others_read |
                           fs::perms::others_write;
    fs::permissions(sandbox.out() / "file", bits);
    fs::create_directory(sandbox.out() / "folder");
    const RunResult run = sandbox.run({"e", "game.hed", "out"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000003  file\n 00000000  00000003  folder\n");
    EXPECT_EQ(after_banner(run.err), "\nError: Is a directory\n");
    EXPECT_EQ(read_file(sandbox.out() / "file"), "new");
    if (!tool_under_test.windows) {
        EXPECT_EQ(fs::status(sandbox.out() / "file").permissions(), bits);
    }
    EXPECT_EQ(tree_listing(sandbox.out()), (std::vector<std::string>{"file", "folder/"}));
}

// The archive's own files are recognised through a link too, and the link stays.
TEST(Hostile, ALinkToTheArchiveItselfIsRefusedAndKept) {
    for (const char* target : {"../game.wad", "../game.hed"}) {
        const std::string header = header_bytes({{0, 3, "\\readme.txt"}});
        const Sandbox sandbox(header, "new");
        fs::create_symlink(target, sandbox.out() / "readme.txt");
        const RunResult run = sandbox.run({"e", "game.hed", "out"});
        EXPECT_EQ(run.status, 1) << target;
        EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000003  readme.txt\n" +
                               "\nError: the entry would overwrite the archive itself\n\n")
            << target;
        EXPECT_TRUE(fs::is_symlink(sandbox.out() / "readme.txt")) << target;
        EXPECT_EQ(read_file(sandbox.work() / "game.hed"), header) << target;
        EXPECT_EQ(read_file(sandbox.work() / "game.wad"), "new") << target;
    }
}

// A symbolic link where a folder of the entry's path belongs is followed while it stays below
// the output folder; one that leads out ends the run, in listing too, before anything is made.
// So it is whether the kernel resolves the paths or the tool walks them, whatever the reason.
// (The listings show a link to a folder as a folder, and do not descend into it.)
TEST(Hostile, ALinkOnAnEntrysPathIsFollowedOnlyBelowTheFolder) {
    const std::string leaves = "\nError: the path levels\\intro\\map.txt leads out of the folder "
                               "through a symbolic link\n\n";
    using Setup = std::function<void(const Sandbox&)>;
    const struct {
        const char* what;
        Setup setup;
        bool followed;
        std::vector<std::string> tree; // of the output folder, after extraction
        // Windows judges a link by the final path it reaches, wherever it passed on the way.
        bool back_inside = false;
    } cases[] = {
        {"a link to a folder inside",
         [](const Sandbox& sandbox) {
             fs::create_directory(sandbox.out() / "inside");
             fs::create_directory_symlink("inside", sandbox.out() / "levels");
         },
         true,
         {"inside/", "inside/intro/", "inside/intro/map.txt", "levels/"}},
        {"a chain of links that stays inside",
         [](const Sandbox& sandbox) {
             fs::create_directories(sandbox.out() / "deep/er");
             fs::create_directory_symlink("deep/er/../er", sandbox.out() / "hop");
             fs::create_directory_symlink("hop/.", sandbox.out() / "levels");
         },
         true,
         {"deep/", "deep/er/", "deep/er/intro/", "deep/er/intro/map.txt", "hop/", "levels/"}},
        {"a link to a folder outside",
         [](const Sandbox& sandbox) {
             fs::create_directory_symlink("../../outside", sandbox.out() / "levels");
         },
         false,
         {"levels/"}},
        {"an absolute link",
         [](const Sandbox& sandbox) {
             fs::create_directory_symlink(sandbox.outside(), sandbox.out() / "levels");
         },
         false,
         {"levels/"}},
        {"an absolute link back into the folder",
         [](const Sandbox& sandbox) {
             fs::create_directory(sandbox.out() / "inside");
             fs::create_directory_symlink(sandbox.out() / "inside", sandbox.out() / "levels");
         },
         false,
         {"inside/", "levels/"},
         true},
        {"a relative link that climbs out and back in",
         [](const Sandbox& sandbox) {
             fs::create_directory(sandbox.out() / "inside");
             fs::create_directory_symlink("../out/inside", sandbox.out() / "levels");
         },
         false,
         {"inside/", "levels/"},
         true},
        {"a link deeper down that climbs out",
         [](const Sandbox& sandbox) {
             fs::create_directory(sandbox.out() / "levels");
             fs::create_directory_symlink("../../../outside", sandbox.out() / "levels/intro");
         },
         false,
         {"levels/", "levels/intro/"}},
        {"a link to a file outside",
         [](const Sandbox& sandbox) {
             fs::create_symlink("../../outside/victim", sandbox.out() / "levels");
         },
         false,
         {"levels"}},
        {"a dangling link that would be made outside",
         [](const Sandbox& sandbox) {
             fs::create_directory_symlink("../../outside/made", sandbox.out() / "levels");
         },
         false,
         {"levels"}},
    };
    const std::vector<Resolution> resolutions = available_resolutions();
    for (const auto& c : cases) {
        for (const char* command : {"l", "e"}) {
            for (const Resolution& resolution : resolutions) {
                const std::string what =
                    std::string(c.what) + ", " + command + ", " + resolution.name;
                const Sandbox sandbox(header_bytes({{0, 3, "\\levels\\intro\\map.txt"}}), "map");
                c.setup(sandbox);
                const RunResult run =
                    sandbox.run({command, "game.hed", "out"}, resolving(resolution));
                const std::string line = " 00000000  00000003  levels\\intro\\map.txt\n";
                const bool followed = c.followed || (c.back_inside && tool_under_test.windows);
                EXPECT_EQ(run.status, followed ? 0 : 1) << what;
                EXPECT_EQ(run.out, READ_OPENING + line + (followed ? count_line(1) : leaves))
                    << what;
                EXPECT_EQ(after_banner(run.err), "") << what;
                std::vector<std::string> tree = c.tree;
                if (followed && !c.followed) {
                    tree = {"inside/", "inside/intro/", "inside/intro/map.txt", "levels/"};
                }
                if (std::string(command) == "l") {
                    std::erase_if(tree,
                                  [](const std::string& item) { return item.ends_with(".txt"); });
                }
                EXPECT_EQ(tree_listing(sandbox.out()), tree) << what;
                sandbox.expect_outside_untouched(what);
            }
        }
    }
}

// With a standard descriptor closed at the start, no archive file may take its number: the
// archive and the extracted files come out as they always do. A closed standard output or
// standard error is a failed console write, which fails the run at its end.
TEST(Hostile, ClosedStandardDescriptorsAreNeverTakenByAFile) {
    SKIP_ON_WINDOWS("descriptors are closed by the POSIX harness");
    SKIP_UNLESS_RUN_DIRECTLY();
    const std::string header = header_bytes({{0, 5, "\\a\\one"}, {1, 3, "\\two"}});
    const std::string data = "first" + std::string(2043, '\0') + "two";
    const std::string listing = " 00000000  00000005  a\\one\n 00000800  00000003  two\n";
    for (const int closed : {0, 1, 2}) {
        for (const char* command : {"b", "l", "e"}) {
            const std::string what = "descriptor " + std::to_string(closed) + ", " + command;
            const Sandbox sandbox(header, data);
            RunOptions options;
            options.closed_descriptor = closed;
            std::string opening = READ_OPENING;
            std::vector<std::string> args{command, "game.hed", "out"};
            if (std::string(command) == "b") {
                fs::remove(sandbox.work() / "game.hed");
                fs::remove(sandbox.work() / "game.wad");
                write_file(sandbox.out() / "a/one", "first");
                write_file(sandbox.out() / "two", "two");
                opening = "- write header file game.hed\n- write wad file game.wad\n"
                          "- enter in folder out\n" +
                          TABLE_HEAD;
            }
            const RunResult run = sandbox.run(args, options);
            if (closed == 1) {
                EXPECT_EQ(run.status, 1) << what;
                EXPECT_EQ(run.out, "") << what;
                EXPECT_EQ(after_banner(run.err), "\nError: Bad file descriptor\n") << what;
            } else if (closed == 2) {
                // The banner that could not get out fails the run too, its reason told on
                // standard output.
                EXPECT_EQ(run.status, 1) << what;
                EXPECT_EQ(run.out, opening + listing +
                                       "\nError: standard error could not be written: Bad file "
                                       "descriptor\n\n")
                    << what;
                EXPECT_EQ(run.err, "") << what;
            } else {
                EXPECT_EQ(run.status, 0) << what;
                EXPECT_EQ(run.out, opening + listing + count_line(2)) << what;
                EXPECT_EQ(closed == 2 ? run.err : after_banner(run.err), "") << what;
            }
            EXPECT_EQ(read_file(sandbox.work() / "game.hed"), header) << what;
            EXPECT_EQ(read_file(sandbox.work() / "game.wad"), data) << what;
            const std::vector<std::string> tree = {"a/", "a/one", "two"};
            const std::vector<std::string> folders = {"a/"};
            EXPECT_EQ(tree_listing(sandbox.out()), std::string(command) == "l" ? folders : tree)
                << what;
        }
    }
}

// A failure report with standard error closed must not land in an archive file either.
TEST(Hostile, AFailureWithStandardErrorClosedWritesIntoNoFile) {
    SKIP_ON_WINDOWS("descriptors are closed by the POSIX harness");
    SKIP_UNLESS_RUN_DIRECTLY();
    const Sandbox sandbox("", "");
    fs::remove(sandbox.work() / "game.hed");
    fs::remove(sandbox.work() / "game.wad");
    fs::create_symlink("missing", sandbox.out() / "dangling");
    RunOptions options;
    options.closed_descriptor = 2;
    const RunResult run = sandbox.run({"b", "game.hed", "out"}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(sandbox.work() / "game.hed").find("Error"), std::string::npos);
    EXPECT_EQ(read_file(sandbox.work() / "game.wad").find("Error"), std::string::npos);
}

// Every entry reaches its folder with a few descriptors, however deep the folder: kept folders are
// let go when descriptors run out, and the walk holds two at most. Each table is listed into an
// empty folder, extracted there, and extracted again over what the first extraction left.
TEST(Hostile, AFewDescriptorsReachAnyDepth) {
    SKIP_ON_WINDOWS("descriptor limits are the build machine's");
    SKIP_UNLESS_RUN_DIRECTLY();
    const struct {
        int folders;
        long limit;
    } cases[] = {{40, 16}, {40, 8}, {253, 16}};
    for (const auto& c : cases) {
        std::string path;
        for (int level = 0; level < c.folders; ++level) {
            path += "d\\";
        }
        path += "f";
        std::string native = path;
        std::replace(native.begin(), native.end(), '\\', '/');
        for (const Resolution& resolution : {KERNEL_RESOLUTION, WALK_RESOLUTION}) {
            if (!resolution_unavailable(resolution).empty()) {
                continue;
            }
            const std::string what = std::to_string(c.folders) + " folders at ulimit -n " +
                                     std::to_string(c.limit) + ", " + resolution.name;
            const Sandbox sandbox(header_bytes({{0, 4, "\\" + path}}), "deep");
            RunOptions options;
            options.descriptor_limit = c.limit;
            for (const char* command : {"l", "e", "e"}) {
                const RunResult run =
                    sandbox.run({command, "game.hed", "out"}, resolving(resolution, options));
                EXPECT_EQ(run.status, 0) << what << ", " << command;
                EXPECT_EQ(run.out,
                          READ_OPENING + " 00000000  00000004  " + path + "\n" + count_line(1))
                    << what << ", " << command;
                EXPECT_EQ(after_banner(run.err), "") << what << ", " << command;
                EXPECT_TRUE(fs::is_directory((sandbox.out() / native).parent_path()))
                    << what << ", " << command;
            }
            EXPECT_EQ(read_file(sandbox.out() / native), "deep") << what;
        }
    }

    // With no descriptor to spare at all, a folder that cannot be reached is a failure, in
    // listing too: it is not one that could not be made.
    const Sandbox sandbox(header_bytes({{0, 4, "\\d\\d\\f"}}), "deep");
    RunOptions options;
    options.descriptor_limit = 6; // the standard three, the archive's two and the output folder
    // A sanitized build's leak check needs a descriptor of its own at the end.
    options.tracer = {"env", "ASAN_OPTIONS=detect_leaks=0"};
    const RunResult run = sandbox.run({"l", "game.hed", "out"}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000004  d\\d\\f\n");
    EXPECT_EQ(after_banner(run.err), "\nError: Too many open files\n");
}

// Two paths that differ can still name one file: where the file system folds case (Windows), or
// through a link. The second entry must not replace what the first extracted; a name repeated
// byte for byte replaces its file, as any existing file is replaced.
TEST(Hostile, TwoPathsOfOneFileAreRefused) {
    using Setup = std::function<void(const Sandbox&)>;
    const auto nothing = [](const Sandbox&) {};
    const struct {
        const char* what;
        Setup setup;
        std::string first;
        std::string second;
        bool windows; // the case for that system, or for the other
        std::string left;
    } cases[] = {
        {"two cases of a name", nothing, "A.txt", "a.txt", true, "A.txt"},
        {"two cases of a folder", nothing, "Levels\\m", "levels\\m", true, "Levels/m"},
        {"a folder with and without a trailing dot", nothing, "d\\f", "d.\\f", true, "d/f"},
        {"a link to the first entry's folder",
         [](const Sandbox& sandbox) {
             fs::create_directory(sandbox.out() / "x");
             fs::create_directory_symlink("x", sandbox.out() / "y");
         },
         "x\\f", "y\\f", false, "x/f"},
    };
    for (const auto& c : cases) {
        if (c.windows != tool_under_test.windows) {
            continue;
        }
        const Sandbox sandbox(header_bytes({{0, 5, "\\" + c.first}, {1, 6, "\\" + c.second}}),
                              "first" + std::string(2043, '\0') + "second");
        c.setup(sandbox);
        const RunResult run = sandbox.run({"e", "game.hed", "out"});
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000005  " + c.first +
                               "\n 00000800  00000006  " + c.second + "\n\nError: the path " +
                               c.second + " lands on " + c.first +
                               ", which this run already extracted\n\n")
            << c.what;
        EXPECT_EQ(read_file(sandbox.out() / c.left), "first") << c.what;
    }

    const Sandbox sandbox(header_bytes({{0, 5, "\\sub\\same"}, {1, 6, "\\sub\\same"}}),
                          "first" + std::string(2043, '\0') + "second");
    const RunResult run = sandbox.run({"e", "game.hed", "out"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(sandbox.out() / "sub/same"), "second");
}

// The regular files that the console streams write to are the tool's own, like the archive: an
// entry never writes over them, and a build never archives them. The harness opens them as a Unix
// shell does, which under Wine leaves the Windows build a handle that tells no volume.
TEST(Hostile, TheConsoleOutputIsNeverOverwrittenNorArchived) {
    const std::string refused = "\nError: the entry would overwrite the tool's own output\n\n";
    for (const char* stream : {"out", "err"}) {
        const bool to_out = std::string(stream) == "out";
        const std::string log = std::string(stream) + ".txt";
        const Sandbox sandbox(header_bytes({{0, 3, "\\a"}, {1, 3, "\\" + log}}),
                              "one" + std::string(2045, '\0') + "two");
        RunOptions options;
        (to_out ? options.out_file : options.err_file) = sandbox.out() / log;
        const RunResult run = sandbox.run({"e", "game.hed", "out"}, options);
        EXPECT_EQ(run.status, 1) << stream;
        EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000003  a\n 00000800  00000003  " + log +
                               "\n" + refused)
            << stream;
        EXPECT_EQ(after_banner(run.err), "") << stream;
        EXPECT_EQ(read_file(sandbox.out() / "a"), "one") << stream;

        // Built from the folder the console writes into, the archive holds the rest. Under Wine
        // the file is only taken for the console's, by its index, times and size, which shows
        // nothing: the build says so rather than leave it out unasked.
        write_file(sandbox.out() / log, "");
        const RunResult build = sandbox.run({"b", "new.hed", "out"}, options);
        const std::string built = "- write header file new.hed\n- write wad file new.wad\n"
                                  "- enter in folder out\n" +
                                  TABLE_HEAD + " 00000000  00000003  a\n";
        if (tool_under_test.windows) {
            EXPECT_EQ(build.status, 1) << stream;
            EXPECT_EQ(build.out, built + "\nError: the system cannot show whether " + log +
                                     " is the tool's own output\n\n")
                << stream;
            continue;
        }
        EXPECT_EQ(build.status, 0) << stream;
        EXPECT_EQ(build.out, built + count_line(1)) << stream;
        EXPECT_EQ(read_file(sandbox.work() / "new.hed"), header_bytes({{0, 3, "\\a"}})) << stream;
    }
}

} // namespace
