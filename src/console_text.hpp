// What the console shows. This header offers the tool's lines on standard output, in one write
// each; the form in which every name is shown (control characters as '?', in the form standard
// output takes); the table's entry lines; and the files the console writes to, which an
// operation must never write over or archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct FileIdentity;

// Prints formatted text on standard output, in one write. Every name in it comes from shown(),
// shown_native() or print_entry_line, in the form standard output takes (see platform.hpp).
[[gnu::format(printf, 1, 2)]] void print_output(const char* format, ...);

// How many bytes at the start of `text`, which holds `length`, make one control character, which
// the console shows as one '?' so that no name can break a table line or send a terminal a
// command: a byte below 0x20, 0x7F, or the two-byte UTF-8 form of a C1 control, U+0080 to U+009F
// (C2 80 to C2 9F; U+009B is CSI to terminals that honour C1 controls). 0 when the first byte
// shows as it is: any other byte from 0x80 up stays, as the ANSI code pages use them for letters.
std::size_t control_length(const char* text, std::size_t length);

// A name or path as an archive stores it, as the console shows it: in the form standard output
// takes, and every control character that control_length finds there becomes one '?'. Every name
// the tool prints goes through this or shown_native, or through print_entry_line, which does the
// same.
std::string shown(const char* name);

// The same for a name in the system's own form, as the user typed it or a folder holds it (on
// Windows UTF-8, shown in the code page).
std::string shown_native(const char* name);

// Appends to the `count` identities of `list` those of the regular files that standard output
// and standard error write to, where they do, and returns the new count: an operation treats
// them like its own archive files. `list` has room for two more.
std::size_t add_console_files(FileIdentity* list, std::size_t count);

// Prints the table line of one entry: its byte position in the data file and its size, each as
// at least eight lower-case hexadecimal digits, and its relative tool path (`stored`, as an
// archive stores it) as shown() shows it.
void print_entry_line(std::uint64_t position, std::uint32_t size, const char* stored);
