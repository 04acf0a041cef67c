// The operating system, seen through one small wrapper per service.
//
// This is the only module that knows which system it runs on: the files of posix/ and of
// windows/ each implement this header and beneath.hpp for one system (the build picks one
// folder), and platform_common.cpp holds what is the same on both. Paths called "tool paths"
// below are the tool's own form, relative and with backslashes between folders; the wrappers turn
// them into what the system expects. Paths typed by the user are passed through unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The separator between folder names in the system's own paths.
extern const char PATH_SEPARATOR;

// ---- The process ------------------------------------------------------------------------------

// Makes sure that descriptors 0, 1 and 2 are open before any file is, so that no archive file can
// take the place of a standard stream. On POSIX each closed one is opened on the null device in
// the mode that makes its use fail: standard input for writing only, standard output and standard
// error for reading only. Returns 0, or -1 when the null device cannot be opened.
int guard_standard_streams();

// The system's description of an errno value, as the tool reports it: strerror's, and on Windows
// the words of the POSIX systems for the values that its runtime does not describe (ELOOP).
const char* error_text(int error);

// Makes a write past the process's file-size limit (ulimit -f) fail with EFBIG, to be reported
// like any failed write, instead of ending the process by a signal with a file cut short and no
// word. Nothing to do on Windows.
void report_file_size_limit();

// The arguments after the program's name. Elsewhere the shell has expanded wildcards before the
// tool starts, and these are argv's. On Windows the raw command line is read here, by the
// runtime's rules, and each argument with a * or ? outside quotation marks is expanded as Windows
// console programs do: into the one file it matches, or left as typed when it matches none. One
// that matches several files is kept as typed, and the first such is told in *ambiguous: its
// matches would shift every argument after it.
std::vector<std::string> command_arguments(int argc, char** argv, std::string* ambiguous);

// The program's name as it was started, in the system's own form: argv[0] elsewhere; on Windows,
// the first word of the raw command line, which holds every character of its path. Empty when
// the program was started without one.
std::string program_name(int argc, char** argv);

// ---- The console ------------------------------------------------------------------------------
//
// All the tool prints goes out through write_output (standard output) and write_error (standard
// error), unbuffered, in the order it is written. A line is put together from literal ASCII text
// and names, each name turned into the form of standard output at the point it is formatted, by
// console_name (a name in the system's own form) or console_stored_name (a name as an archive
// stores it). Elsewhere than on a Windows console, that form is the bytes written as they are:
// the name itself on POSIX, the ANSI code page's bytes on Windows. On a Windows console it is
// UTF-8, which write_output hands to the console as UTF-16, so that every character shows as
// itself. So no line ever mixes two encodings, and nothing is converted twice.

// Writes `length` bytes of text to standard output or standard error. The reason of the first
// failed write to each is kept, for output_error and error_output_error.
void write_output(const char* text, std::size_t length);
void write_error(const char* text, std::size_t length);

// The errno of the first write to standard output, or to standard error, that failed, or 0 when
// none has.
int output_error();
int error_output_error();

// Whether standard output takes its text as UTF-8, in which C2 80 to C2 9F is a C1 control: on
// POSIX always, on Windows on a console. A Windows file or pipe takes the ANSI code page's bytes,
// in which C2 and a byte from 0x80 up are two letters ("\xC2\x99" is "Â™" in code page 1252).
bool output_takes_utf8();

// A name as an archive stores it (on Windows the ANSI code page's bytes), as standard output
// shows it: converted into *buffer when it must be, which it then returns; else `stored` itself.
const char* console_stored_name(const char* stored, std::string* buffer);

// ---- Names ------------------------------------------------------------------------------------

// A name in the system's own form, as the user typed it or a folder holds it (on Windows UTF-8,
// which reaches any script), as standard output shows it. In the ANSI code page when that is
// what standard output takes, one '?' for each character it lacks; elsewhere the name itself.
std::string console_name(const char* native);

// The name an archive stores for such a name: the bytes of the ANSI code page, as archives hold
// names, on Windows; the name itself elsewhere. Returns false, with '?' for each character the
// code page lacks in *stored, when it cannot be written there.
bool archive_name(const char* native, std::string* stored);

// Whether `length` bytes of an archive name are whole characters of a code page: on Windows of
// `code_page`, or of the ANSI code page when it is 0 (a double-byte code page has lead bytes that
// need a trail byte); elsewhere names are bytes, and always are.
bool valid_in_code_page(const char* name, std::size_t length, unsigned code_page);

// How many bytes the character at the start of `text`, a terminated archive name, takes: on
// Windows 2 for a lead byte of a double-byte ANSI code page (932, 936, 949, 950) that a byte
// follows, whose second byte may be '\' or '|' and is then no separator nor a refused
// character; else 1. Elsewhere names are bytes, and always 1.
std::size_t character_size(const char* text);

// The Unicode character that `size` bytes of an archive name, one character, stand for: read in
// the ANSI code page on Windows (0xB9 is the superscript one in code page 1252 and a katakana in
// 932); elsewhere the byte itself, read as Latin-1.
char32_t character_value(const char* text, std::size_t size);

// How many bytes the character at the start of `text`, a terminated name in the system's own form
// (as the user typed it), takes: on Windows one UTF-8 sequence; elsewhere names are bytes, and 1.
std::size_t native_character_size(const char* text);

// The first separator ('\') of a terminated tool path, found character by character, or nullptr;
// and the last one.
const char* find_separator(const char* path);
const char* find_last_separator(const char* path);

// Makes a folder, named as the user typed it, the working folder. Returns 0 or -1 with errno set.
int change_folder(const char* path);

// Compares two strings without regard to the case of ASCII letters, like strcmp.
int compare_nocase(const char* left, const char* right);

// The order NTFS gives ASCII names: bytes compared unsigned with a-z taken as A-Z, and names
// that are equal so compared in the order of their raw bytes. Returns <0, 0 or >0.
int compare_names_ntfs(const char* left, const char* right);

// Whether a path component of `length` bytes names a Windows device (CON, PRN, AUX, NUL, COM1 to
// COM9 and LPT1 to LPT9, with the superscripts one to three of the ANSI code page as digits too,
// CONIN$ and CONOUT$), which Windows opens in place of a file of that name: in any case, with or
// without an extension, and with trailing spaces or dots ("nul.txt", "Con .x").
bool names_windows_device(const char* component, std::size_t length);

// Whether a path component of `length` bytes holds a character that Windows does not allow in
// names: one of < > : " | ? *, or a byte from 1 to 31. A colon would name a hidden stream of
// another file on NTFS.
bool holds_character_windows_refuses(const char* component, std::size_t length);

// Whether the system drops the dots and spaces that end a name, as Windows does: a file whose
// name ends so could not be opened by it there.
extern const bool NAMES_LOSE_TRAILING_DOTS;

// Whether names follow Windows' rules here, so that what names_windows_device and
// holds_character_windows_refuses find cannot be a file's name.
extern const bool NAMES_FOLLOW_WINDOWS_RULES;

// ---- Files ------------------------------------------------------------------------------------

// What tells two names of one file apart from two files.
struct FileIdentity {
    std::uint64_t volume;
    std::uint64_t index;
};

bool same_file(const FileIdentity& left, const FileIdentity& right);

// Whether an identity was told by the system, and so shows that another file with it is that
// very file. On Windows, a file that the Unix shell opened for standard output or standard error
// under Wine tells its index alone, and another file with that index, its times and its size is
// taken for it without being shown to be it; everywhere else identities are told.
bool identity_told(const FileIdentity& identity);

// The place of `identity` among the `count` identities in `list`, or `count` when it is not one
// of them.
std::size_t find_identity(const FileIdentity& identity, const FileIdentity* list,
                          std::size_t count);

// What the tool needs to know of an open file.
struct FileInfo {
    FileIdentity identity;
    bool regular;           // a regular file, not a pipe, a device or a socket
    bool folder;            // a folder
    std::uint64_t size;     // its length when it is sized
    bool sized;             // it tells a length that holds: a regular file, or a block device
    std::uint64_t modified; // when its bytes last changed, and when anything of it did, in the
    std::uint64_t changed;  // system's finest steps (nanoseconds, or 100 ns on Windows)
};

// The facts of an open stream's file. Returns 0 or -1 with errno set.
int stream_info(std::FILE* stream, FileInfo* info);

// Opens a file for binary reading and tells what it is. The open never waits: a FIFO without a
// writer opens at once, and then reads as an empty file. A folder fails with EISDIR.
std::FILE* open_input_stream(const char* path, FileInfo* info);

// A file that building copies into the data file is read through the system's own calls, front
// to back, with no stream between: the copy needs no buffer but its own. The descriptor comes
// from open_input_file, which never waits (a FIFO put in the file's place opens at once) and
// tells what the file is; read_input makes one read of up to `count` bytes and returns the bytes
// it brought (0 at the end of the file), or -1 with errno set.
int open_input_file(const char* path, FileInfo* info);
// The facts of an input file open as `file`, as they are now. Returns 0 or -1 with errno set.
int input_info(int file, FileInfo* info);
std::int64_t read_input(int file, char* buffer, std::size_t count);
void close_input(int file);

// Creates a new file for binary writing, never replacing anything: when the name exists (as any
// kind of item), it fails with errno EEXIST.
std::FILE* create_new_file(const char* path);

// Reads one byte from a stream, like getc, without the locking that only threads need.
int read_byte(std::FILE* stream);

// Moves a stream's file to a 64-bit byte position from its start. Returns 0 or -1 with errno set.
int seek_to(std::FILE* stream, std::uint64_t position);

// Reads up to `count` bytes of a stream's file from the byte position `position`. Returns the
// bytes read, 0 at the end of the file, or -1 with errno set.
std::int64_t read_at(std::FILE* stream, std::uint64_t position, char* buffer, std::size_t count);

// Moves up to `count` bytes from `from` to `to` inside the kernel, where the system offers it:
// from the byte position *from_position when it is given (which then advances, while the
// stream's own position stays), else from the stream's position; always to the position of `to`,
// which must hold no buffered output. Returns the bytes moved. Fewer than `count`, or none, means
// the source ended, or the kernel could not copy these files, or it failed: the caller goes on
// with ordinary reads from where the kernel stopped, which tell which. On procfs, sysfs and some
// FUSE files the kernel moves nothing although there are bytes to read, so a short result is
// never the end of the data by itself.
std::uint64_t kernel_copy(std::FILE* from, std::uint64_t* from_position, std::FILE* to,
                          std::uint64_t count);

// The same from an input file's own position, which then advances.
std::uint64_t kernel_copy_input(int file, std::FILE* to, std::uint64_t count);

// Lets kernel_copy move data; the tests turn it off to exercise the ordinary copy.
extern bool kernel_copy_allowed;

// ---- Folder enumeration -----------------------------------------------------------------------

enum class ItemKind { file, folder, other };

// One item of a folder, as the enumeration reports it. An item that cannot be examined (a
// dangling symbolic link, say) is reported as a file of size 0, so that opening it tells why.
struct FolderItem {
    std::string name;
    ItemKind kind; // a symbolic link counts as what it points to
    std::uint64_t size;
    FileIdentity identity;
};

// Lists every item of the folder `path` but "." and ".." into *items. Windows gives them in the
// file system's order, through the listing that *find_mode selects (a negative mode is set at the
// first call, from the system's version); elsewhere they come in the order NTFS gives ASCII
// names, so that a tree gives the same archive everywhere. `path` is the input folder, for the
// first listing, and then an item of the folder listed last and not left yet, which is opened by
// its name there: the walk costs the same at any depth, and the folders it holds open meanwhile
// are bounded. The folder stays listed until leave_listing. Returns -1 with errno set when the
// folder cannot be listed (ELOOP: it is, through a link, one of the folders listed and not left),
// and -2 when the folder that holds it, let go and opened again by its name, is another by now.
int enter_listing(const std::string& path, int* find_mode, std::vector<FolderItem>* items);

// Leaves the folder listed last.
void leave_listing();
