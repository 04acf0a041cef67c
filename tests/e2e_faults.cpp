// Files and folders the tool may not read or write, and files where folders belong: each run
// ends with status 1 and the system's reason, never with the count line, and touches nothing
// outside the folders it was given.
#include "runner.hpp"

#include <gtest/gtest.h>

namespace {

// The leading newline sets the error apart from the banner on standard error; expect_failure
// compares this text with what after_banner leaves.
const std::string DENIED = "\nError: Permission denied\n";
// Lacks the table head on purpose: it is the whole output of a run that ends at the output folder,
// before any table starts.
const std::string READ_FOLDER = "- read header file game.hed\n- read wad file game.wad\n"
                                "- enter in folder out\n";
// Ends before TABLE_HEAD, so each build case states for itself whether the run got as far as the
// table.
const std::string WRITE_OPENING = "- write header file new.hed\n- write wad file new.wad\n"
                                  "- enter in folder tree\n";

// fs::permissions replaces the whole mode by default, so bits not named in `mode` are cleared.
void set_mode(const fs::path& path, fs::perms mode) {
    fs::permissions(path, mode);
}

RunOptions unprivileged() {
    RunOptions options;
    options.unprivileged = true;
    return options;
}

// Standard output is compared whole, so `out` also fixes the step at which the run stopped and
// rules out a count line. The checks are EXPECTs: one mismatch does not hide the others, and
// `what` names the case.
void expect_failure(const RunResult& run, const std::string& out, const std::string& err,
                    const char* what) {
    EXPECT_EQ(run.status, 1) << what;
    EXPECT_EQ(run.out, out) << what;
    EXPECT_EQ(after_banner(run.err), err) << what;
}

// An archive pair with one entry, and an output folder that everybody may write.
struct Readable {
    // The output folder is opened to everybody so that, in the unprivileged runs, only the one
    // mode a case takes away can make the tool fail.
    Readable() {
        write_file(scratch.path / "game.hed", header_bytes({{0, 4, "\\sub\\file"}}));
        write_file(scratch.path / "game.wad", "data");
        fs::create_directory(out());
        set_mode(out(), fs::perms::all);
    }
    fs::path out() const {
        return scratch.path / "out";
    }
    ScratchFolder scratch;
};

// The cases follow the order in which the tool touches things: header file, data file, output
// folder, entry folder. The expected output grows by one step each time. Each block makes a pair
// of its own, so no mode carries over.
TEST(Faults, ReadingWhatMayNotBeRead) {
    SKIP_UNLESS_PERMISSIONS_HOLD();
    {
        const Readable pair;
        set_mode(pair.scratch.path / "game.hed", fs::perms::none);
        const RunResult run = run_tool({"e", "game.hed", "out"}, pair.scratch.path, unprivileged());
        expect_failure(run, "- read header file game.hed\n", DENIED, "unreadable header file");
    }
    {
        const Readable pair;
        // Listing is used here: it opens the data file too, although it extracts nothing.
        set_mode(pair.scratch.path / "game.wad", fs::perms::none);
        const RunResult run = run_tool({"l", "game.hed", "out"}, pair.scratch.path, unprivileged());
        expect_failure(run, "- read header file game.hed\n- read wad file game.wad\n", DENIED,
                       "unreadable data file");
    }
    {
        const Readable pair;
        // Without the execute bit the folder cannot be entered, so not even the table head
        // appears.
        set_mode(pair.out(), fs::perms::none);
        const RunResult run = run_tool({"e", "game.hed", "out"}, pair.scratch.path, unprivileged());
        expect_failure(run, READ_FOLDER, DENIED, "output folder that cannot be entered");
    }
    {
        const Readable pair;
        // Mode 0711 lets others enter the folder but not create in it. The run therefore gets past
        // the opening, prints the entry's line, and fails only when it makes sub.
        set_mode(pair.out(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        const RunResult run = run_tool({"e", "game.hed", "out"}, pair.scratch.path, unprivileged());
        // The entry's folder could not be made, for its own reason.
        expect_failure(run, READ_OPENING + " 00000000  00000004  sub\\file\n", DENIED,
                       "output folder that may not be written");
        EXPECT_TRUE(fs::is_empty(pair.out()));
        // Listing lets it pass.
        const RunResult list =
            run_tool({"l", "game.hed", "out"}, pair.scratch.path, unprivileged());
        EXPECT_EQ(list.status, 0);
        EXPECT_EQ(list.out, READ_OPENING + " 00000000  00000004  sub\\file\n" + count_line(1));
    }
}

// These failures come from the kind of item in the path, not from modes, so the runs keep their
// privileges and no permission check is needed.
TEST(Faults, FilesWhereFoldersBelong) {
    const Readable pair;
    write_file(pair.scratch.path / "plain", "a file");
    RunResult run = run_tool({"e", "plain/game.hed", "out"}, pair.scratch.path);
    expect_failure(run, "- read header file plain/game.hed\n", not_a_folder_error(false),
                   "header file below a file");

    // An entry whose folder exists as a file in the output folder.
    write_file(pair.out() / "sub", "in the way");
    run = run_tool({"e", "game.hed", "out"}, pair.scratch.path);
    expect_failure(run, READ_OPENING + " 00000000  00000004  sub\\file\n",
                   "\nError: Not a directory\n", "entry folder that is a file");
    // The obstacle must keep its bytes: a file is not removed to make room for an entry's folder.
    EXPECT_EQ(read_file(pair.out() / "sub"), "in the way");
    // Listing makes no file there, so the folder it cannot make does not stop it.
    run = run_tool({"l", "game.hed", "out"}, pair.scratch.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000004  sub\\file\n" + count_line(1));
    EXPECT_EQ(read_file(pair.out() / "sub"), "in the way");

    // The build gets a scratch folder of its own, because an existing new.hed would be refused.
    ScratchFolder build;
    write_file(build.path / "tree", "not a folder");
    run = run_tool({"b", "new.hed", "tree"}, build.path);
    expect_failure(run, WRITE_OPENING, not_a_folder_error(true), "input folder that is a file");
    // The output files come before the input folder in the run, so the failure finds them with
    // nothing written.
    EXPECT_EQ(read_file(build.path / "new.hed"), "");
    EXPECT_EQ(read_file(build.path / "new.wad"), "");
}

// A tree to build from, inside a scratch folder that everybody may write.
struct Buildable {
    // The tree holds a file before the folder m and one after it, so a case can show that what
    // precedes the fault is listed and that z is never reached.
    Buildable() {
        write_file(tree() / "a", "a");
        write_file(tree() / "m/inner", "inner");
        write_file(tree() / "z", "z");
        for (const auto& item : fs::recursive_directory_iterator(tree())) {
            if (item.is_directory()) {
                set_mode(item.path(), fs::perms::all);
            }
        }
        // The iterator visits what lies below the tree but not the tree itself, which needs its
        // own call.
        set_mode(tree(), fs::perms::all);
    }
    fs::path tree() const {
        return scratch.path / "tree";
    }
    RunResult build() const {
        return run_tool({"b", "new.hed", "tree"}, scratch.path, unprivileged());
    }
    ScratchFolder scratch;
};

TEST(Faults, BuildingFromWhatMayNotBeRead) {
    SKIP_UNLESS_PERMISSIONS_HOLD();
    // Entry a takes 1 byte at offset 0; the next entry starts at the next multiple of 2048, hence
    // 00000800 for m\inner below.
    const std::string first = TABLE_HEAD + " 00000000  00000001  a\n";
    {
        const Buildable input;
        set_mode(input.tree() / "m/inner", fs::perms::none);
        // An entry's line is printed before its input file is opened, so the unreadable file still
        // appears in the table.
        expect_failure(input.build(), WRITE_OPENING + first + " 00000800  00000005  m\\inner\n",
                       DENIED, "an input file that cannot be opened");
    }
    {
        const Buildable input;
        // Others may pass through m but not list it, so inner is never discovered and has no line.
        set_mode(input.tree() / "m",
                 fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        // A folder that cannot be listed would leave its files out without a word.
        expect_failure(input.build(), WRITE_OPENING + first, DENIED, "an unreadable folder");
    }
    {
        const Buildable input;
        set_mode(input.tree(),
                 fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        // Entering succeeds with 0711, so the table head is printed before listing fails; with no
        // bits at all, as in the next case, it is not.
        expect_failure(input.build(), WRITE_OPENING + TABLE_HEAD, DENIED,
                       "an input folder that cannot be listed");
    }
    {
        const Buildable input;
        set_mode(input.tree(), fs::perms::none);
        expect_failure(input.build(), WRITE_OPENING, DENIED,
                       "an input folder that cannot be entered");
    }
}

TEST(Faults, BuildingWhereNothingMayBeWritten) {
    SKIP_UNLESS_PERMISSIONS_HOLD();
    {
        // An existing header file that cannot be read is still never replaced.
        const Buildable input;
        write_file(input.scratch.path / "new.hed", "precious");
        set_mode(input.scratch.path / "new.hed", fs::perms::none);
        // This refusal is the tool's own message and goes to standard output, which is why the
        // expected standard error is empty.
        expect_failure(input.build(),
                       "- write header file new.hed\n\nError: the output file already exists, "
                       "delete it and relaunch this tool\n\n",
                       "", "an existing header file that cannot be read");
        // The owner needs the read bit back before the test can compare the bytes.
        set_mode(input.scratch.path / "new.hed", fs::perms::owner_read);
        EXPECT_EQ(read_file(input.scratch.path / "new.hed"), "precious");
    }
    {
        const Buildable input;
        // The owner keeps full access while others lose the write bit, so the unprivileged run
        // cannot create new.hed and stops before naming the data file.
        set_mode(input.scratch.path,
                 fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        const RunResult run = input.build();
        set_mode(input.scratch.path, fs::perms::all);
        expect_failure(run, "- write header file new.hed\n", DENIED,
                       "a folder where the archive may not be written");
        EXPECT_FALSE(fs::exists(input.scratch.path / "new.hed"));
    }
}

} // namespace
