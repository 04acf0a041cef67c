// What a terminal shows of a run, against what a redirected run writes. On Windows (under Wine,
// whose console writes what it shows to the terminal as UTF-8) every name shows as itself: typed
// and enumerated names from UTF-8, archive names from the ANSI code page (1252 here). A file or a
// pipe gets the bytes it always got. On POSIX a terminal gets those very bytes.
#include "terminal.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const std::string ARCHIVE = "\xd0\xb0\xd1\x80\xd1\x85\xd0\xb8\xd0\xb2"; // архив
const std::string FOLDER = "\xd0\xb2\xd1\x8b\xd0\xb2\xd0\xbe\xd0\xb4";  // вывод
const std::string CLEF = "\xf0\x9d\x84\x9e";                            // 𝄞, beyond the BMP
// Wine 8's console holds one UTF-16 unit in each cell, so its terminal gets a replacement
// character for each half of a surrogate pair: one character beyond the BMP, given to it once.
const std::string CLEF_UNDER_WINE = "\xef\xbf\xbd\xef\xbf\xbd";
const std::string UMLAUTS_1252 = "\xdc"
                                 "ber\\gr\xf6\xdf"
                                 "e.txt"; // Über\größe.txt in code page 1252
const std::string UMLAUTS = "\xc3\x9c"
                            "ber\\gr\xc3\xb6\xc3\x9f"
                            "e.txt"; // the same in UTF-8

std::string from_crlf(std::string text) {
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
        text.erase(at, 1);
    }
    return text;
}

std::string with_crlf(const std::string& text) {
    std::string crlf;
    for (const char c : text) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    return crlf;
}

// An archive named архив whose entries are Über\größe.txt and a name with a DEL byte, and the
// folder вывод 𝄞 to extract it into.
fs::path write_scripts_archive(const fs::path& folder) {
    write_file(folder / (ARCHIVE + ".hed"),
               header_bytes({{0, 6, "\\" + UMLAUTS_1252}, {1, 3, "\\del\x7f.txt"}}));
    write_file(folder / (ARCHIVE + ".wad"), "umlaut" + std::string(2042, '\0') + "del");
    fs::create_directory(folder / (FOLDER + " " + CLEF));
    return folder / (FOLDER + " " + CLEF);
}

// The text of a run of that archive, with `archive`, `folder` and `entry` as they are shown.
std::string scripts_listing(const std::string& archive, const std::string& folder,
                            const std::string& entry) {
    return "- read header file " + archive + ".hed\n- read wad file " + archive +
           ".wad\n- enter in folder " + folder + "\n" + TABLE_HEAD + " 00000000  00000006  " +
           entry + "\n 00000800  00000003  del?.txt\n" + count_line(2);
}

TEST(Console, EveryNameShowsInItsOwnScript) {
    ScratchFolder scratch;
    const fs::path out = write_scripts_archive(scratch.path);
    const std::vector<std::string> args = {"e", ARCHIVE + ".hed", FOLDER + " " + CLEF};
    const TerminalRun run = run_on_terminal(args, scratch.path);
    EXPECT_EQ(run.status, 0) << run.received;
    const RunResult redirected = run_tool(args, scratch.path);
    EXPECT_EQ(redirected.status, 0);
    if (tool_under_test.windows) {
        const std::string shown = after_banner(run.shown);
        const std::string folder = FOLDER + " " + CLEF;
        const std::string under_wine = FOLDER + " " + CLEF_UNDER_WINE;
        if (shown != scripts_listing(ARCHIVE, folder, UMLAUTS)) {
            EXPECT_EQ(shown, scripts_listing(ARCHIVE, under_wine, UMLAUTS)) << run.received;
        }
        // Redirected, the bytes of before: the code page's, with '?' for what it lacks.
        EXPECT_EQ(redirected.out, scripts_listing("?????", "????? ?", UMLAUTS_1252));
    } else {
        EXPECT_EQ(redirected.out, scripts_listing(ARCHIVE, FOLDER + " " + CLEF, UMLAUTS_1252));
        EXPECT_EQ(run.received, with_crlf(redirected.err + redirected.out));
    }
    EXPECT_EQ(after_banner(redirected.err), "");
    EXPECT_EQ(read_file(out / "del\x7f.txt"), "del");
}

// The usage names the program by its path as it was started, which shows in its own script too,
// blank and all; redirected, in the code page's bytes.
TEST(Console, TheUsageShowsTheProgramsPathInItsOwnScript) {
    ScratchFolder scratch;
    const fs::path folder = scratch.path / "Program Files" / "\xd0\xa2\xd0\xb5\xd1\x81\xd1\x82";
    fs::create_directories(folder);
    const fs::path program = folder / fs::path(tool_under_test.command.back()).filename();
    fs::copy_file(tool_under_test.command.back(), program);
    std::string shown = program.string();
    if (tool_under_test.windows) {
        std::replace(shown.begin(), shown.end(), '/', '\\');
        shown = "Z:" + shown;
    }
    const TerminalRun run = run_on_terminal({}, scratch.path, {}, {}, program);
    EXPECT_EQ(run.status, 1) << run.received;
    EXPECT_EQ(after_banner(run.shown), usage_text(shown)) << run.received;
    if (tool_under_test.windows) {
        const TerminalRun redirected =
            run_on_terminal({}, scratch.path, scratch.path / "log", {}, program);
        std::string unlettered = shown;
        unlettered.replace(unlettered.find("\xd0\xa2"), 8, "????");
        EXPECT_EQ(redirected.status, 1);
        EXPECT_EQ(redirected.out_file, with_crlf(usage_text(unlettered)));
    }
}

// A control byte never reaches the terminal: an escape sequence in a name would colour it, move
// the cursor or worse.
TEST(Console, ControlBytesShowAsQuestionMarks) {
    ScratchFolder scratch;
    write_file(scratch.path / "game.hed",
               header_bytes({{0, 1, "\\red\x1b[31mx"}, {0, 1, "\\bell\x07"}}));
    write_file(scratch.path / "game.wad", "x");
    fs::create_directory(scratch.path / "out");
    const TerminalRun run = run_on_terminal({"l", "game.hed", "out"}, scratch.path);
    EXPECT_EQ(run.received.find("\x1b[31m"), std::string::npos);
    EXPECT_EQ(run.received.find('\x07'), std::string::npos);
    // A typed name too, here one of a folder that cannot exist.
    const TerminalRun typed = run_on_terminal({"l", "game.hed", "no\x1b[31mne"}, scratch.path);
    EXPECT_EQ(typed.status, 1);
    EXPECT_EQ(typed.received.find("\x1b[31m"), std::string::npos);
    EXPECT_EQ(after_banner(typed.shown),
              "- read header file game.hed\n- read wad file game.wad\n- enter in folder "
              "no?[31mne\n\nError: No such file or directory\n")
        << typed.received;
    const std::string first = READ_OPENING + " 00000000  00000001  red?[31mx\n";
    if (tool_under_test.windows) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(after_banner(run.shown), first + "\nError: the path red?[31mx holds a character "
                                                   "that Windows does not allow in names\n\n")
            << run.received;
    } else {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(after_banner(run.shown), first + " 00000000  00000001  bell?\n" + count_line(2));
    }
}

// On Windows a stored name is read in the code page before it reaches the console: byte 0x9D,
// which code page 1252 leaves unassigned, becomes the C1 control U+009D there, and a terminal
// reads that as the start of an operating system command. It shows as '?', like any control.
TEST(Console, AControlThatTheCodePageMakesShowsAsAQuestionMark) {
    SKIP_UNLESS_WINDOWS("elsewhere a stored name reaches the console as its bytes");
    ScratchFolder scratch;
    write_file(scratch.path / "game.hed", header_bytes({{0, 1, "\\d\\x\x9d"}}));
    write_file(scratch.path / "game.wad", "x");
    fs::create_directory(scratch.path / "out");
    const TerminalRun run = run_on_terminal({"l", "game.hed", "out"}, scratch.path);
    EXPECT_EQ(run.status, 0) << run.received;
    EXPECT_EQ(run.received.find("\xc2\x9d"), std::string::npos) << run.received;
    EXPECT_EQ(after_banner(run.shown),
              READ_OPENING + " 00000000  00000001  d\\x?\n" + count_line(1))
        << run.received;
    // A message names a path the same way.
    write_file(scratch.path / "game.hed", header_bytes({{0, 1, "\\e\x9d<"}}));
    const TerminalRun refused = run_on_terminal({"l", "game.hed", "out"}, scratch.path);
    EXPECT_EQ(refused.status, 1) << refused.received;
    EXPECT_EQ(refused.received.find("\xc2\x9d"), std::string::npos) << refused.received;
    EXPECT_EQ(after_banner(refused.shown),
              READ_OPENING + " 00000000  00000001  e?<\n\nError: the path e?< holds a character "
                             "that Windows does not allow in names\n\n")
        << refused.received;
}

// The null device is no console, though a character device like one: written to as a file is,
// whether the Unix shell opened it or cmd's "> NUL" did, it takes every line.
TEST(Console, TheNullDeviceIsNoConsole) {
    SKIP_UNLESS_WINDOWS("only a Windows build asks whether a stream is a console");
    ScratchFolder scratch;
    write_file(scratch.path / "game.hed", header_bytes({{0, 1, "\\caf\xe9"}}));
    write_file(scratch.path / "game.wad", "x");
    fs::create_directory(scratch.path / "out");
    const std::string listing = READ_OPENING + " 00000000  00000001  caf\xe9\n" + count_line(1);
    for (const char* stream : {"out", "err"}) {
        RunOptions options;
        (std::string(stream) == "out" ? options.out_file : options.err_file) = "/dev/null";
        const RunResult run = run_tool({"l", "game.hed", "out"}, scratch.path, options);
        EXPECT_EQ(run.status, 0) << stream;
        EXPECT_EQ(std::string(stream) == "out" ? after_banner(run.err) : run.out,
                  std::string(stream) == "out" ? "" : listing)
            << stream;
    }
    if (tool_under_test.launcher.empty()) {
        GTEST_SKIP() << "no launcher to start cmd with";
    }
    std::string program = "Z:" + tool_under_test.command.back();
    std::replace(program.begin(), program.end(), '/', '\\');
    RunResult run = run_raw("/c " + program + " l game.hed out >NUL", scratch.path,
                            "C:\\windows\\system32\\cmd.exe");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(after_banner(run.err), "");
    run = run_raw("/c " + program + " l game.hed out 2>NUL", scratch.path,
                  "C:\\windows\\system32\\cmd.exe");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, listing);
    EXPECT_EQ(run.err, "");
}

// Building shows the names a folder holds; one the code page lacks is named in the refusal as
// the folder holds it, where the redirected run writes '?' for each character.
TEST(Console, BuildingShowsTheFoldersNames) {
    const std::string japanese = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"; // 日本語
    ScratchFolder scratch;
    write_file(scratch.path / "tree" /
                   ("\xc3\x9c"
                    "ber") /
                   ("gr\xc3\xb6\xc3\x9f"
                    "e.txt"),
               "umlaut");
    const TerminalRun run = run_on_terminal({"b", ARCHIVE, "tree"}, scratch.path);
    EXPECT_EQ(run.status, 0) << run.received;
    const std::string opening = "- write header file " + ARCHIVE + ".hed\n- write wad file " +
                                ARCHIVE + ".wad\n- enter in folder tree\n" + TABLE_HEAD;
    EXPECT_EQ(after_banner(run.shown),
              opening + " 00000000  00000006  " + UMLAUTS + "\n" + count_line(1))
        << run.received;

    ScratchFolder lacking;
    write_file(lacking.path / "tree" / (japanese + ".txt"), "x");
    const std::string refusal = "- write header file new.hed\n- write wad file new.wad\n"
                                "- enter in folder tree\n" +
                                TABLE_HEAD + "\nError: the name ";
    const TerminalRun refused = run_on_terminal({"b", "new.hed", "tree"}, lacking.path);
    const RunResult redirected = run_tool({"b", "again.hed", "tree"}, lacking.path);
    if (tool_under_test.windows) {
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(after_banner(refused.shown),
                  refusal + japanese + ".txt cannot be written in this system's code page\n\n");
        EXPECT_EQ(redirected.status, 1);
        EXPECT_EQ(redirected.out, "- write header file again.hed\n- write wad file again.wad\n"
                                  "- enter in folder tree\n" +
                                      TABLE_HEAD +
                                      "\nError: the name ???.txt cannot be written in this "
                                      "system's code page\n\n");
    } else {
        EXPECT_EQ(refused.status, 0);
        EXPECT_EQ(redirected.status, 0);
    }
}

// A wildcard typed in another script that matches two files is named as typed on a console, and
// in the code page when redirected, as every typed name is.
TEST(Console, AnAmbiguousWildcardIsNamedAsTyped) {
    if (!tool_under_test.windows) {
        GTEST_SKIP() << "Windows only: the shell expands wildcards elsewhere";
    }
    ScratchFolder scratch;
    write_file(scratch.path / (ARCHIVE + "1.hed"), le32(0xFFFFFFFFU));
    write_file(scratch.path / (ARCHIVE + "2.hed"), le32(0xFFFFFFFFU));
    const std::vector<std::string> args = {"l", ARCHIVE + "?.hed", "out"};
    const TerminalRun run = run_on_terminal(args, scratch.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(after_banner(run.shown),
              "\nError: " + ARCHIVE + "?.hed matches more than one file\n\n")
        << run.received;
    const RunResult redirected = run_tool(args, scratch.path);
    EXPECT_EQ(redirected.status, 1);
    EXPECT_EQ(redirected.out, "\nError: ??????.hed matches more than one file\n\n");
    // Of two such arguments, the first is named.
    fs::create_directory(scratch.path / "o1");
    fs::create_directory(scratch.path / "o2");
    const RunResult two = run_tool({"l", "*.hed", "o*"}, scratch.path);
    EXPECT_EQ(two.status, 1);
    EXPECT_EQ(two.out, "\nError: *.hed matches more than one file\n\n");
}

// A message longer than a line usually is still goes out whole, in one piece: here one that
// names a long path twice, its length around that of the stack buffer it is first formatted in
// (1024 bytes, 1023 with the line break that tool messages end with).
TEST(Console, ALongMessageGoesOutWhole) {
    // The last folder's length: the message is 1021, 1023, 1025 and 1103 bytes long.
    for (const std::size_t last : {120U, 121U, 122U, 161U}) {
        ScratchFolder scratch;
        std::string folders;
        for (int level = 0; level < 4; ++level) {
            const std::size_t length = level == 3 ? last : 121;
            folders += std::string(length, static_cast<char>('a' + level)) + "/";
        }
        write_file(scratch.path / "tree" / (folders + "..x"), "x");
        std::string extracted = folders + "_.x";
        std::replace(extracted.begin(), extracted.end(), '/', '\\');
        const std::string message =
            "\nError: the name " + folders + "..x would be extracted as " + extracted + "\n";
        EXPECT_EQ(message.size(), 781 + 2 * last);
        const RunResult run = run_tool({"b", "new.hed", "tree"}, scratch.path);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "- write header file new.hed\n- write wad file new.wad\n"
                           "- enter in folder tree\n" +
                               TABLE_HEAD + message + "\n")
            << last;
    }
}

// Each stream is judged by itself: with standard output in a file, the file gets the bytes of
// before while the terminal shows the banner and the system's report, in their order.
TEST(Console, AStreamInAFileKeepsItsBytes) {
    ScratchFolder scratch;
    write_scripts_archive(scratch.path);
    ScratchFolder capture;
    const fs::path log = capture.path / "log.txt";
    const TerminalRun run =
        run_on_terminal({"e", ARCHIVE + ".hed", FOLDER + " " + CLEF}, scratch.path, log);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(after_banner(run.shown), "");
    const std::string written = tool_under_test.windows
                                    ? with_crlf(scripts_listing("?????", "????? ?", UMLAUTS_1252))
                                    : scripts_listing(ARCHIVE, FOLDER + " " + CLEF, UMLAUTS_1252);
    EXPECT_EQ(run.out_file, written);

    // Standard error in a file: the banner and the report there, the lines on the terminal.
    const fs::path errors = capture.path / "errors.txt";
    const TerminalRun reported =
        run_on_terminal({"e", ARCHIVE + ".hed", "missing"}, scratch.path, {}, errors);
    EXPECT_EQ(reported.status, 1);
    const std::string read_lines = "- read header file " + ARCHIVE + ".hed\n- read wad file " +
                                   ARCHIVE + ".wad\n- enter in folder missing\n";
    EXPECT_EQ(reported.shown, read_lines) << reported.received;
    const std::string report = "\nError: No such file or directory\n";
    const std::string plain =
        tool_under_test.windows ? from_crlf(reported.err_file) : reported.err_file;
    EXPECT_EQ(after_banner(plain), report);

    // Both on the terminal: the progress lines, then the system's report, in that order.
    const TerminalRun missing = run_on_terminal({"e", ARCHIVE + ".hed", "missing"}, scratch.path);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(after_banner(missing.shown), read_lines + report);
}

} // namespace
