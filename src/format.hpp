// The archive pair's layout and the state of one run.
//
// A header file (.hed) is a run of entries, each an offset, a size and a name field, closed by
// the end marker. The data file (.wad) holds the entries' bytes, each starting at a multiple of
// the offset unit. Every module includes this header; header fields are read and written only
// through the four primitives below, and names pass between the table, the file system and the
// console only through the functions after them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

struct FileIdentity;

// Longest name field read for one entry; name buffers hold PATH_LIMIT + 1 bytes.
inline constexpr std::size_t PATH_LIMIT = 512;
// Most bytes moved by one read and one write when entry data is copied.
inline constexpr std::size_t COPY_CHUNK = 8192;
// Stands where the next entry's offset would be, and ends the table.
inline constexpr std::uint32_t END_MARKER = 0xFFFFFFFFU;

// The offset unit when the command line gives none.
inline constexpr std::int32_t DEFAULT_SEEK_SIZE = 2048;

// The one record of the process. The front end fills it before the operation starts; from then
// on it belongs to the operation.
struct RunState {
    std::FILE* hed_file = nullptr;              // header file of the running operation
    std::FILE* wad_file = nullptr;              // data file of the running operation
    std::int32_t seek_size = DEFAULT_SEEK_SIZE; // offset unit; reading may switch it to 1
    bool list_only = false;                     // "l": walk the table without writing files
    std::uint32_t file_count = 0;               // entries handled, or files added
    int find_mode = -1;                         // folder enumeration call, chosen at first use
};

extern RunState run_state;

// Reports the current system error the way perror does ("\nError: <description>") on standard
// error and ends the process with status 1.
[[noreturn]] void fatal_error();

// Prints one of the tool's own messages with line output on standard output (the formatted
// text, then one more line break) and ends the process with status 1.
[[noreturn, gnu::format(printf, 1, 2)]] void tool_error(const char* format, ...);

// Prints formatted text on standard output, in one write. Every name in it comes from shown(),
// shown_native() or print_entry_line, in the form standard output takes (see platform.hpp).
[[gnu::format(printf, 1, 2)]] void print_output(const char* format, ...);

// Reads a little-endian 32-bit field. A stream that ends or fails inside it ends the run.
std::uint32_t read_u32(std::FILE* stream);

// Writes a little-endian 32-bit field. A failed write ends the run.
void write_u32(std::FILE* stream, std::uint32_t value);

// Reads one name field, at most `limit` bytes, into `buffer`, which holds `limit` + 1 bytes, and
// terminates it after the bytes read. Returns the number of bytes read. Reading stops at a zero
// byte that closes a 4-byte group, at the limit, or at the end of the stream; the caller learns
// of the last from the stream's end-of-file indicator. A read error ends the run.
std::size_t read_name_field(std::FILE* stream, char* buffer, std::size_t limit);

// The length of the name field that write_name_field writes for `path`.
std::size_t name_field_size(const char* path);

// Writes the name field for a relative path: leading dots and separators dropped, a backslash in
// front, slashes as backslashes, a terminating zero, zero fill to a multiple of 4 bytes.
// A failed write ends the run.
void write_name_field(std::FILE* stream, const char* path);

// Cleans an entry name in place into a relative tool path that cannot leave the working folder:
// leading dots and separators dropped, every separator a backslash, and a component that begins
// with ".." or a drive designator ("C:") defused by an underscore in its first place. Returns a
// pointer into `name`. Reading uses it on every name field; building refuses any name that it
// would change, so that what is built comes back as it went in.
char* prepare_output_path(char* name);

// The path that write_name_field stores for `path`, without the backslash in front: leading dots
// and separators dropped, slashes as backslashes.
std::string stored_path(const char* path);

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

// Announces the folder, makes it the working folder (a failure ends the run) and prints the
// table's header, as both operations do before their first entry.
void enter_folder(const char* folder);

// Prints the table line of one entry: its byte position in the data file and its size, each as
// at least eight lower-case hexadecimal digits, and its relative tool path (`stored`, as an
// archive stores it) as shown() shows it.
void print_entry_line(std::uint64_t position, std::uint32_t size, const char* stored);

// Turns a header file's name (ending in ".hed") into its data file's name, in place.
void form_data_name(char* header_name);

// Ends the run where names follow Windows' rules and the last component of an archive file's or
// a folder's name, as the user typed it or as the tool formed it from that, or any part of it
// that a colon ends, names a Windows device: the system would open the device in place of the
// file or the folder.
void refuse_device_file(const char* name);

// Closes a stream; a failure (a write that could not be flushed) ends the run.
void close_stream(std::FILE* stream);
