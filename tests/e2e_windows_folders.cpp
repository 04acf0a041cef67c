// What the Windows build takes as a folder or a name: the forms in which a folder is given, and
// how deep it walks one; drive letters, device names and the characters Windows refuses in names;
// paths longer than the old limit.
#include "runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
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

// A chain of folders deeper than the longest path the systems take: one that holds no file adds
// nothing to the archive, and a file down it is too long for one, as on Linux.
TEST(Windows, AChainOfFoldersPastTheLongestPathIsWalked) {
    const std::string name(100, 'd');
    for (const bool with_file : {false, true}) {
        ScratchFolder scratch;
        write_file(scratch.path / "tree/a", "a");
        make_folder_chain(scratch.path / "tree", name, 45, with_file ? "f" : nullptr);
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

// An archive pair in `folder` whose entry `name` follows one named "first", and the empty output
// folder out: a refusal of `name` must leave "first" extracted.
void write_after_first(const fs::path& folder, const std::string& name) {
    write_file(folder / "game.hed", header_bytes({{0, 2, "\\first"}, {1, 4, "\\" + name}}));
    write_file(folder / "game.wad", "ok" + std::string(2046, '\0') + "data");
    fs::create_directory(folder / "out");
}

// What a run on that pair prints up to the line of `name`, as shown.
std::string lines_after_first(const std::string& shown) {
    return READ_OPENING + " 00000000  00000002  first\n 00000800  00000004  " + shown + "\n";
}

// A name as entry lines show it: control bytes as '?'.
std::string shown_name(std::string name) {
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return name;
}

// A drive letter in an entry name never reaches the drive: "C:" becomes "_:", which Windows
// cannot create, so the run fails there; elsewhere "_:" is an ordinary folder name.
TEST(Windows, DriveLettersInNamesStayInsideTheFolder) {
    ScratchFolder sandbox;
    const fs::path work = sandbox.path / "work";
    fs::create_directories(work / "out");
    write_file(work / "game.hed", header_bytes({{0, 3, "\\C:\\escaped"}, {0, 3, "c:escaped"}}));
    write_file(work / "game.wad", "bad");
    const RunResult run = run_tool({"e", "game.hed", "out"}, work);
    const std::string opening = "- read header file game.hed\n- read wad file game.wad\n"
                                "- enter in folder out\n" +
                                TABLE_HEAD + " 00000000  00000003  _:\\escaped\n";
    if (tool_under_test.windows) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, opening + "\nError: the path _:\\escaped holds a character that "
                                     "Windows does not allow in names\n\n");
        EXPECT_EQ(after_banner(run.err), "");
        const char* prefix = std::getenv("WINEPREFIX");
        ASSERT_NE(prefix, nullptr);
        EXPECT_FALSE(fs::exists(fs::path(prefix) / "drive_c/escaped"));
    } else {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, opening + " 00000000  00000003  _:escaped\n" + count_line(2));
        EXPECT_EQ(tree_listing(work / "out"),
                  (std::vector<std::string>{"_:/", "_:/escaped", "_:escaped"}));
    }
    for (const std::string& item : tree_listing(sandbox.path)) {
        EXPECT_TRUE(item.rfind("work/", 0) == 0) << item;
    }
}

// A component with a character Windows does not allow in names ends the run there, before any
// call sees the name (a colon would write into a hidden stream of another file); elsewhere these
// are ordinary names.
TEST(Windows, CharactersWindowsRefusesEndTheRunBeforeAnythingIsMade) {
    const char* names[] = {"a<b", "sub\\x|y", "q?", "s*", "c\"d", "t\x01", "lvl\\ab:c\\f", "gt>"};
    for (const char* name : names) {
        ScratchFolder scratch;
        write_after_first(scratch.path, name);
        for (const char* command : {"l", "e"}) {
            const RunResult run = run_tool({command, "game.hed", "out"}, scratch.path);
            const std::string lines = lines_after_first(shown_name(name));
            if (tool_under_test.windows) {
                EXPECT_EQ(run.status, 1) << name;
                EXPECT_EQ(run.out, lines + "\nError: the path " + shown_name(name) +
                                       " holds a character that Windows does not allow in "
                                       "names\n\n")
                    << name;
                const std::vector<std::string> left = std::string(command) == "e"
                                                          ? std::vector<std::string>{"first"}
                                                          : std::vector<std::string>{};
                EXPECT_EQ(tree_listing(scratch.path / "out"), left) << name << command;
            } else {
                EXPECT_EQ(run.status, 0) << name;
                EXPECT_EQ(run.out, lines + count_line(2)) << name;
            }
            EXPECT_EQ(after_banner(run.err), "") << name;
        }
    }
}

// A name that Windows would open as a device (a port, a printer, the console, the null device)
// ends the run there before anything is made for the entry; elsewhere it is an ordinary name.
TEST(Windows, DeviceNamesAreNeverOpenedAsFiles) {
    const char* names[] = {"NUL",    "sub\\CON", "nul.txt", "Con .x",  "com1",     "LPT9.log",
                           "aux\\f", "prn.",     "Nul  ",   "CONOUT$", "conin$.x", "COM\xb9"};
    for (const char* name : names) {
        ScratchFolder scratch;
        write_after_first(scratch.path, name);
        const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
        const std::string lines = lines_after_first(name);
        if (tool_under_test.windows) {
            EXPECT_EQ(run.status, 1) << name;
            EXPECT_EQ(run.out, lines + "\nError: the path " + name + " names a Windows device\n\n")
                << name;
            EXPECT_EQ(tree_listing(scratch.path / "out"), std::vector<std::string>{"first"})
                << name;
        } else {
            EXPECT_EQ(run.status, 0) << name;
            EXPECT_EQ(run.out, lines + count_line(2)) << name;
            std::string native = name;
            std::replace(native.begin(), native.end(), '\\', '/');
            EXPECT_EQ(read_file(scratch.path / "out" / native), "data") << name;
        }
        EXPECT_EQ(after_banner(run.err), "") << name;
    }
}

// An entry whose name Windows reads as nothing names the output folder itself, a folder.
TEST(Windows, ANameOfSpacesAloneNamesTheFolder) {
    SKIP_UNLESS_WINDOWS("Windows drops the spaces that end a name");
    ScratchFolder scratch;
    write_file(scratch.path / "game.hed", header_bytes({{0, 3, "\\  "}}));
    write_file(scratch.path / "game.wad", "new");
    fs::create_directory(scratch.path / "out");
    const RunResult run = run_tool({"e", "game.hed", "out"}, scratch.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, READ_OPENING + " 00000000  00000003    \n");
    EXPECT_EQ(after_banner(run.err), "\nError: Is a directory\n");
    EXPECT_TRUE(fs::is_empty(scratch.path / "out"));
}

// A path of the build machine as Windows programs under Wine see it, on drive Z:.
std::string wine_path(const fs::path& path) {
    std::string windows = "Z:" + path.string();
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

// Every form in which users type a folder: with the separator that tab completion adds, as a
// full path, in the long form and in the device form, and a drive's root. Each is taken by
// listing, extraction (twice: the second time over what the first made) and building; Linux
// takes the first.
TEST(Windows, EveryFormOfAFolderIsTaken) {
    const std::string header = header_bytes({{0, 3, "\\sub\\a.txt"}, {1, 2, "\\b.txt"}});
    const std::string data = "aaa" + std::string(2045, '\0') + "bb";
    const std::string lines = " 00000000  00000003  sub\\a.txt\n 00000800  00000002  b.txt\n";
    const std::string built = " 00000000  00000002  b.txt\n";
    using Form = std::function<std::string(const fs::path&)>;
    const struct {
        const char* what;
        Form form;
        bool everywhere = false;
    } forms[] = {
        {"a trailing slash", [](const fs::path&) { return std::string("out/"); }, true},
        {"a trailing backslash", [](const fs::path&) { return std::string("out\\"); }},
        {"a full path with a trailing backslash",
         [](const fs::path& work) { return wine_path(work / "out") + "\\"; }},
        {"the long form with a trailing backslash",
         [](const fs::path& work) { return "\\\\?\\" + wine_path(work / "out") + "\\"; }},
        {"the device form",
         [](const fs::path& work) { return "\\\\.\\" + wine_path(work / "out"); }},
    };
    for (const auto& f : forms) {
        if (!f.everywhere && !tool_under_test.windows) {
            continue;
        }
        ScratchFolder scratch;
        write_file(scratch.path / "game.hed", header);
        write_file(scratch.path / "game.wad", data);
        fs::create_directory(scratch.path / "out");
        const std::string folder = f.form(scratch.path);
        const std::string opening = "- read header file game.hed\n- read wad file game.wad\n"
                                    "- enter in folder " +
                                    folder + "\n" + TABLE_HEAD;
        RunResult run = run_tool({"l", "game.hed", folder}, scratch.path);
        EXPECT_EQ(run.status, 0) << f.what;
        EXPECT_EQ(run.out, opening + lines + count_line(2)) << f.what;
        EXPECT_EQ(tree_listing(scratch.path / "out"), std::vector<std::string>{"sub/"}) << f.what;
        for (const char* time : {"first", "second"}) {
            run = run_tool({"e", "game.hed", folder}, scratch.path);
            EXPECT_EQ(run.status, 0) << f.what << ", " << time;
            EXPECT_EQ(run.out, opening + lines + count_line(2)) << f.what << ", " << time;
            EXPECT_EQ(after_banner(run.err), "") << f.what << ", " << time;
            EXPECT_EQ(read_file(scratch.path / "out/sub/a.txt"), "aaa") << f.what << ", " << time;
            EXPECT_EQ(read_file(scratch.path / "out/b.txt"), "bb") << f.what << ", " << time;
        }
        fs::remove_all(scratch.path / "out/sub");
        run = run_tool({"b", "new.hed", folder}, scratch.path);
        EXPECT_EQ(run.status, 0) << f.what;
        EXPECT_EQ(run.out, "- write header file new.hed\n- write wad file new.wad\n"
                           "- enter in folder " +
                               folder + "\n" + TABLE_HEAD + built + count_line(1))
            << f.what;
        EXPECT_EQ(read_file(scratch.path / "new.wad"), "bb") << f.what;
        if (f.everywhere) {
            continue;
        }
        // The archive in the same form.
        const std::string archive = folder.substr(0, folder.rfind("out")) + "game.hed";
        run = run_tool({"l", archive, "out"}, scratch.path);
        EXPECT_EQ(run.status, 0) << f.what << run.out << run.err;
    }
}

// What extraction on Windows refuses, building there refuses too, before the entry's line: names
// of devices (which Windows lets the long form make) and characters Windows does not allow in
// names (made from another system). Elsewhere they are ordinary names.
TEST(Windows, BuildingRefusesWhatExtractionRefuses) {
    const struct {
        const char* path; // below the folder, with slashes
        const char* shown;
        const char* why;
    } cases[] = {
        {"con.txt", "con.txt", "names a Windows device"},
        {"AUX", "AUX", "names a Windows device"},
        {"sub/COM1.log", "sub\\COM1.log", "names a Windows device"},
        {"CONIN$", "CONIN$", "names a Windows device"},
        {"lpt1/f", "lpt1", "names a Windows device"},
        {"a?b", "a?b", "holds a character that Windows does not allow in names"},
        {"sub/x*y", "sub\\x*y", "holds a character that Windows does not allow in names"},
        {"q<r", "q<r", "holds a character that Windows does not allow in names"},
        {"c:d/f", "c:d", "holds a character that Windows does not allow in names"},
        // Judged as stored: a top-level name loses its leading dots in the header file.
        {".con", ".con", "names a Windows device"},
        {"..nul.txt", "..nul.txt", "names a Windows device"},
        {".com\xc2\xb9", ".com\xb9", "names a Windows device"}, // .com¹, in code page 1252
    };
    for (const auto& c : cases) {
        ScratchFolder scratch;
        write_file(scratch.path / "tree" / c.path, "x");
        const RunResult run = run_tool({"b", "new.hed", "tree"}, scratch.path);
        const std::string opening = "- write header file new.hed\n- write wad file new.wad\n"
                                    "- enter in folder tree\n" +
                                    TABLE_HEAD;
        if (tool_under_test.windows) {
            EXPECT_EQ(run.status, 1) << c.path;
            EXPECT_EQ(run.out, opening + "\nError: the path " + c.shown + " " + c.why + "\n\n")
                << c.path;
            EXPECT_EQ(read_file(scratch.path / "new.hed"), "") << c.path;
        } else if (std::string(c.path).find(':') == std::string::npos) {
            EXPECT_EQ(run.status, 0) << c.path;
        }
        EXPECT_EQ(after_banner(run.err), "") << c.path;
    }
}

// An archive file's name whose last component Windows opens as a device, typed or formed from
// what was typed, ends every command before anything is opened or made: the archive would go
// into the null device, and a read would take it as an empty archive. Elsewhere they are files.
TEST(Windows, ArchiveNamesThatNameADeviceAreRefused) {
    const struct {
        const char* typed;
        const char* header; // the header file's name as the tool forms it and shows it
    } cases[] = {
        {"nul", "nul.hed"},
        {"out\\nul.hed", "out\\nul.hed"},
        {"NUL.HED", "NUL.hed"},
        {"sub/Con.x.wad", "sub/Con.x.hed"},
        {"com\xc2\xb9.hed", "com\xb9.hed"}, // com¹.hed, shown in code page 1252
        // The part before a colon names the device too, and so does the one after a drive's.
        {"nul:", "nul:.hed"},
        {"NUL:x", "NUL:x.hed"},
        {"con:", "con:.hed"},
        {"Z:nul", "Z:nul.hed"},
    };
    for (const auto& c : cases) {
        ScratchFolder scratch;
        write_file(scratch.path / "tree/f", "x");
        fs::create_directories(scratch.path / "out");
        fs::create_directories(scratch.path / "sub");
        const std::vector<std::string> before = tree_listing(scratch.path);
        for (const char* command : {"b", "l", "e"}) {
            const RunResult run = run_tool(
                {command, c.typed, std::string(command) == "b" ? "tree" : "out"}, scratch.path);
            if (tool_under_test.windows) {
                const std::string line =
                    std::string(command) == "b" ? "- write header file " : "- read header file ";
                EXPECT_EQ(run.status, 1) << c.typed << command;
                EXPECT_EQ(run.out, line + c.header + "\n\nError: the path " + c.header +
                                       " names a Windows device\n\n")
                    << c.typed << command;
                EXPECT_EQ(after_banner(run.err), "") << c.typed << command;
                EXPECT_EQ(tree_listing(scratch.path), before) << c.typed << command;
            } else {
                EXPECT_EQ(run.status, 0) << c.typed << command << run.out << run.err;
            }
        }
    }
}

// A name that ends in a dot beside the archive's own files, in the folder being built: Windows
// would open the archive's file by it, and the tool, which looks at the name itself, refuses it
// as any such name rather than leaving it out as the archive.
TEST(Windows, ATrailingDotNameBesideTheArchiveIsRefusedNotLeftOut) {
    ScratchFolder scratch;
    write_file(scratch.path / "tree/new.hed.", "x");
    const RunResult run = run_tool({"b", "tree/new.hed", "tree"}, scratch.path);
    const std::string opening = "- write header file tree/new.hed\n- write wad file tree/new.wad\n"
                                "- enter in folder tree\n" +
                                TABLE_HEAD;
    if (tool_under_test.windows) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, opening + "\nError: the name new.hed. ends in a dot or a space, which "
                                     "Windows drops\n\n");
    } else {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, opening + " 00000000  00000001  new.hed.\n" + count_line(1));
    }
    EXPECT_EQ(read_file(scratch.path / "tree/new.hed."), "x");
}

// A drive's root and a share as the output folder: Wine maps a drive letter to a folder of the
// build machine as dosdevices/r: tells it, and a share as dosdevices/unc/SERVER/SHARE does.
TEST(Windows, ADrivesRootOrAShareIsAnOutputFolder) {
    SKIP_UNLESS_WINDOWS("drive letters and shares are Windows'");
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr) {
        GTEST_SKIP() << "no Wine prefix to map a drive in";
    }
    const struct {
        const char* mapping; // below dosdevices
        const char* folder;
    } cases[] = {{"r:", "R:\\"}, {"unc/wadpair/share", "\\\\wadpair\\share\\"}};
    for (const auto& c : cases) {
        ScratchFolder scratch;
        write_file(scratch.path / "game.hed",
                   header_bytes({{0, 3, "\\sub\\a.txt"}, {1, 2, "\\b.txt"}}));
        write_file(scratch.path / "game.wad", "aaa" + std::string(2045, '\0') + "bb");
        fs::create_directory(scratch.path / "root");
        const fs::path mapped = fs::path(prefix) / "dosdevices" / c.mapping;
        fs::create_directories(mapped.parent_path());
        fs::remove(mapped);
        fs::create_directory_symlink(scratch.path / "root", mapped);
        for (const char* command : {"l", "e", "e"}) {
            const RunResult run = run_tool({command, "game.hed", c.folder}, scratch.path);
            EXPECT_EQ(run.status, 0) << c.folder << command;
            EXPECT_EQ(run.out, "- read header file game.hed\n- read wad file game.wad\n"
                               "- enter in folder " +
                                   std::string(c.folder) + "\n" + TABLE_HEAD +
                                   " 00000000  00000003  sub\\a.txt\n 00000800  00000002  b.txt\n" +
                                   count_line(2))
                << c.folder << command;
            EXPECT_EQ(after_banner(run.err), "") << c.folder << command;
        }
        EXPECT_EQ(tree_listing(scratch.path / "root"),
                  (std::vector<std::string>{"b.txt", "sub/", "sub/a.txt"}))
            << c.folder;
        fs::remove(mapped);
    }
}

// A folder that is a mapped drive's root as well, typed by its own path: the system names what
// lies in it by the drive, and a file extracted before is still the entry's own.
TEST(Windows, AFolderThatIsAlsoADrivesRootIsExtractedIntoAgain) {
    SKIP_UNLESS_WINDOWS("drive letters are Windows'");
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr) {
        GTEST_SKIP() << "no Wine prefix to map a drive in";
    }
    ScratchFolder scratch;
    write_file(scratch.path / "game.hed",
               header_bytes({{0, 3, "\\sub\\a.txt"}, {1, 2, "\\b.txt"}}));
    write_file(scratch.path / "game.wad", "aaa" + std::string(2045, '\0') + "bb");
    fs::create_directory(scratch.path / "root");
    const fs::path mapped = fs::path(prefix) / "dosdevices/q:";
    fs::remove(mapped);
    fs::create_directory_symlink(scratch.path / "root", mapped);
    for (const std::string& folder : {std::string("root"), wine_path(scratch.path / "root")}) {
        for (int pass = 0; pass < 2; ++pass) {
            const RunResult run = run_tool({"e", "game.hed", folder}, scratch.path);
            EXPECT_EQ(run.status, 0) << folder << pass;
            EXPECT_EQ(run.out, "- read header file game.hed\n- read wad file game.wad\n"
                               "- enter in folder " +
                                   folder + "\n" + TABLE_HEAD +
                                   " 00000000  00000003  sub\\a.txt\n 00000800  00000002  b.txt\n" +
                                   count_line(2))
                << folder << pass;
        }
    }
    fs::remove(mapped);
    EXPECT_EQ(tree_listing(scratch.path / "root"),
              (std::vector<std::string>{"b.txt", "sub/", "sub/a.txt"}));
}

// Paths as long as the format holds, below folders whose own paths pass Windows' old limit of
// 260 characters: extracted and built through the long form of the full path, and the archive
// built is the Linux build's, byte for byte.
TEST(Windows, PathsLongerThanTheOldLimitWork) {
    ScratchFolder scratch;
    const std::string part(100, 'p');
    // The folders' own path passes 300 characters. It is given to the tool from above: Wine
    // cannot start a program in a working folder that long, and the tool needs none.
    const std::string way = "a" + part + "/b" + part + "/c" + part;
    const fs::path deep = scratch.path / way;
    fs::create_directories(deep / "out");
    const std::string entry = part + "1\\" + part + "2\\" + part + "3\\" + part + "4.txt";
    write_file(deep / "game.hed", header_bytes({{0, 4, "\\" + entry}}));
    write_file(deep / "game.wad", "long");
    const RunResult run = run_tool({"e", way + "/game.hed", way + "/out"}, scratch.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "- read header file " + way + "/game.hed\n- read wad file " + way +
                           "/game.wad\n- enter in folder " + way + "/out\n" + TABLE_HEAD +
                           " 00000000  00000004  " + entry + "\n" + count_line(1));
    EXPECT_EQ(after_banner(run.err), "");
    std::string native = entry;
    std::replace(native.begin(), native.end(), '\\', '/');
    EXPECT_EQ(read_file(deep / "out" / native), "long");

    // Again, over the file it made: under Wine the system tells no final path that long, for the
    // file or the folder, so that nothing shows the file to stay inside; it is kept, and the run
    // says why. Elsewhere the file is written again.
    write_file(deep / "game.wad", "LONG");
    const RunResult again = run_tool({"e", way + "/game.hed", way + "/out"}, scratch.path);
    const std::string again_lines = "- read header file " + way + "/game.hed\n- read wad file " +
                                    way + "/game.wad\n- enter in folder " + way + "/out\n" +
                                    TABLE_HEAD + " 00000000  00000004  " + entry + "\n";
    if (tool_under_test.windows) {
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(again.out, again_lines + "\nError: the system cannot show that the path " +
                                 entry + " stays inside the folder\n\n");
        EXPECT_EQ(read_file(deep / "out" / native), "long");
    } else {
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.out, again_lines + count_line(1));
        EXPECT_EQ(read_file(deep / "out" / native), "LONG");
    }
    EXPECT_EQ(after_banner(again.err), "");

    // A link in that folder to a folder outside whose own path is short: the system tells the
    // final path of where the link leads but not the output folder's, and what cannot be shown
    // to lie below the folder leads out.
    fs::create_directory(scratch.path / "outside");
    fs::create_directory_symlink(scratch.path / "outside", deep / "out/lnk");
    write_file(deep / "link.hed", header_bytes({{0, 4, "\\lnk\\f"}}));
    write_file(deep / "link.wad", "long");
    const RunResult linked = run_tool({"e", way + "/link.hed", way + "/out"}, scratch.path);
    EXPECT_EQ(linked.status, 1);
    EXPECT_EQ(linked.out, "- read header file " + way + "/link.hed\n- read wad file " + way +
                              "/link.wad\n- enter in folder " + way + "/out\n" + TABLE_HEAD +
                              " 00000000  00000004  lnk\\f\n\nError: the path lnk\\f leads out "
                              "of the folder through a symbolic link\n\n");
    EXPECT_TRUE(fs::is_empty(scratch.path / "outside"));

    // The long folder given by its full path, and a tree with a 460-byte path built from it.
    const std::string tree_path =
        part + "/" + part + "/" + part + "/" + part + "/" + std::string(55, 'f');
    write_file(deep / "tree" / tree_path, "built");
    const RunResult build = run_tool({"b", way + "/new.hed", way + "/tree"}, scratch.path);
    EXPECT_EQ(build.status, 0) << build.out << build.err;
    if (!tool_under_test.peer.empty()) {
        ASSERT_EQ(run_peer({"b", way + "/peer.hed", way + "/tree"}, scratch.path).status, 0);
        EXPECT_EQ(read_file(deep / "new.hed"), read_file(deep / "peer.hed"));
        EXPECT_EQ(read_file(deep / "new.wad"), read_file(deep / "peer.wad"));
    }
}

} // namespace
