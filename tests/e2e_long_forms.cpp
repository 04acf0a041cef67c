// Folders typed in the long form ("\\?\Z:\...") and the device form ("\\.\Z:\..."), with "." and
// ".." components: the '?' of the prefix is no wildcard, and those components are read as in any
// other path.
#include "runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A folder of the build machine as Wine shows it, on drive Z:.
std::string on_drive_z(const fs::path& path) {
    std::string windows = "Z:" + path.string();
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

TEST(LongForms, DotComponentsOfTheLongAndDeviceFormsAreTheFoldersTheyName) {
    if (!tool_under_test.windows) {
        GTEST_SKIP() << "Windows only: the long and device forms of a path";
    }
    const struct {
        const char* prefix;
        const char* below; // after the scratch folder's path
    } cases[] = {
        {"\\\\?\\", "\\out\\."}, {"\\\\?\\", "\\out\\sub\\.."}, {"\\\\?\\", "\\out\\.\\sub\\..\\"},
        {"\\\\.\\", "\\out\\."}, {"\\\\.\\", "\\out\\sub\\.."},
    };
    for (const auto& c : cases) {
        ScratchFolder scratch;
        write_file(scratch.path / "game.hed", header_bytes({{0, 2, "\\f"}}));
        write_file(scratch.path / "game.wad", "ok");
        fs::create_directories(scratch.path / "out/sub");
        const std::string folder = c.prefix + on_drive_z(scratch.path) + c.below;
        RunResult run = run_tool({"e", "game.hed", folder}, scratch.path);
        EXPECT_EQ(run.status, 0) << folder;
        EXPECT_EQ(run.out, "- read header file game.hed\n- read wad file game.wad\n"
                           "- enter in folder " +
                               folder + "\n" + TABLE_HEAD + " 00000000  00000002  f\n" +
                               count_line(1))
            << folder;
        EXPECT_EQ(after_banner(run.err), "") << folder;
        EXPECT_EQ(tree_listing(scratch.path / "out"), (std::vector<std::string>{"f", "sub/"}))
            << folder;
        run = run_tool({"b", "new.hed", folder}, scratch.path);
        EXPECT_EQ(run.status, 0) << folder;
        EXPECT_EQ(run.out, "- write header file new.hed\n- write wad file new.wad\n"
                           "- enter in folder " +
                               folder + "\n" + TABLE_HEAD + " 00000000  00000002  f\n" +
                               count_line(1))
            << folder;
        EXPECT_EQ(read_file(scratch.path / "new.hed"), header_bytes({{0, 2, "\\f"}})) << folder;
    }
    // A drive's root, with "." after it, in every form.
    ScratchFolder scratch;
    write_file(scratch.path / "game.hed", le32(0xFFFFFFFFU));
    write_file(scratch.path / "game.wad", "");
    for (const char* root : {"Z:\\.", "\\\\?\\Z:\\", "\\\\?\\Z:\\.", "\\\\?\\Z:\\..\\."}) {
        const RunResult run = run_tool({"l", "game.hed", root}, scratch.path);
        EXPECT_EQ(run.status, 0) << root;
        EXPECT_EQ(run.out, "- read header file game.hed\n- read wad file game.wad\n"
                           "- enter in folder " +
                               std::string(root) + "\n" + TABLE_HEAD + count_line(0))
            << root;
    }
}

} // namespace
