// What the Windows build takes as the folder it is given, and how deep it walks one.
#include "runner.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A device named as the folder is refused as one, before the system is asked to enter it: it
// would take the device, and fail to enter it with a reason that names neither. Linux has no such
// folder.
TEST(Windows, ADeviceGivenAsTheFolderIsNamedAsOne) {
    const struct {
        const char* command;
        const char* folder;
    } cases[] = {{"e", "nul"},  {"e", "con:"}, {"l", "CONOUT$"},
                 {"b", "com1"}, {"e", "aux"},  {"l", "sub\\nul\\"}};
    for (const auto& c : cases) {
        ScratchFolder scratch;
        fs::create_directory(scratch.path / "sub");
        const bool build = std::string(c.command) == "b";
        if (!build) {
            write_file(scratch.path / "x.hed", header_bytes({}));
            write_file(scratch.path / "x.wad", "");
        }
        const RunResult run = run_tool({c.command, build ? "y" : "x", c.folder}, scratch.path);
        const std::string opening = (build ? "- write header file y.hed\n- write wad file y.wad\n"
                                           : "- read header file x.hed\n- read wad file x.wad\n") +
                                    std::string("- enter in folder ") + c.folder + "\n";
        EXPECT_EQ(run.status, 1) << c.folder;
        if (tool_under_test.windows) {
            EXPECT_EQ(run.out,
                      opening + "\nError: the path " + c.folder + " names a Windows device\n\n")
                << c.folder;
            EXPECT_EQ(after_banner(run.err), "") << c.folder;
        } else {
            EXPECT_EQ(run.out, opening) << c.folder;
            EXPECT_EQ(after_banner(run.err), "\nError: No such file or directory\n") << c.folder;
        }
    }
}

// Makes `count` folders named `name`, each in the one before, below `top`, by descriptors, as no
// path may name the deepest; and a file `file` in the deepest, when it is given.
void make_chain(const fs::path& top, const std::string& name, int count, const char* file) {
    int folder = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(mkdirat(folder, name.c_str(), 0755), 0);
        const int next = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(folder);
        ASSERT_GE(next, 0);
        folder = next;
    }
    if (file != nullptr) {
        const int made = openat(folder, file, O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(made, 0);
        close(made);
    }
    close(folder);
}

// A chain of folders deeper than the longest path the systems take: one that holds no file adds
// nothing to the archive, and a file down it is too long for one, as on Linux.
TEST(Windows, AChainOfFoldersPastTheLongestPathIsWalked) {
    const std::string name(100, 'd');
    for (const bool with_file : {false, true}) {
        ScratchFolder scratch;
        write_file(scratch.path / "tree/a", "a");
        make_chain(scratch.path / "tree", name, 45, with_file ? "f" : nullptr);
        const RunResult run = run_tool({"b", "game.hed", "tree"}, scratch.path);
        const std::string opening = "- write header file game.hed\n- write wad file game.wad\n"
                                    "- enter in folder tree\n" +
                                    TABLE_HEAD + " 00000000  00000001  a\n";
        if (!with_file) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, opening + count_line(1));
            EXPECT_EQ(read_file(scratch.path / "game.hed"), header_bytes({{0, 1, "\\a"}}));
            continue;
        }
        std::string deep;
        for (int i = 0; i < 45; ++i) {
            deep += name + "\\";
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out,
                  opening + "\nError: the path " + deep + "f is too long for a wad archive\n\n");
        EXPECT_EQ(after_banner(run.err), "");
    }
}

} // namespace
