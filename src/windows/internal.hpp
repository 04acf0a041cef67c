// What the Windows files of the platform layer share among themselves, and nothing else does.
#pragma once

#include "beneath.hpp"

#include <cstddef>
#include <cstdio>
#include <string>
#include <windows.h>

// Windows reports failures through GetLastError; the tool's reports read errno (process.cpp).
void set_errno_from(DWORD error);

// The identity of an open file or folder. Returns 0 or -1 with errno set (files.cpp). Where the
// system tells the file's index but not its volume, the volume is UNKNOWN_VOLUME.
int identity_of_handle(HANDLE file, FileIdentity* identity);
// So do the identities of the files that standard output and standard error write to, where
// their volume cannot be told, and of any file with their index: what cannot be told apart from
// them is taken for them.
inline constexpr std::uint64_t UNKNOWN_VOLUME = 0;

// The final path of an open file or folder, with every reparse point resolved; empty when the
// system cannot tell (files.cpp).
std::wstring final_path(HANDLE handle);

// A binary write stream on an open descriptor; the descriptor is closed when that fails
// (files.cpp).
std::FILE* write_stream(int fd);

// Any access to a file or folder, shared in every way, for what its handle tells (files.cpp).
HANDLE open_for_facts(const std::wstring& path);

// A UTF-8 name in the ANSI code page, one '?' for each character it lacks, and *lossless false
// then: a character beyond the Basic Multilingual Plane, two UTF-16 units, counts once (text.cpp).
std::string ansi_from_utf8(const char* native, bool* lossless);

// UTF-8 from UTF-16 (text.cpp).
std::string utf8_from_wide(const wchar_t* text, std::size_t length);

// Whether standard output is a console, which takes its text as UTF-8 (console.cpp).
bool output_is_console();

// The paths the system is called with, each in the long form of its full path (text.cpp): a
// path the user typed; the folder the tool entered, which relative paths start from; a path of
// the enumeration's names below it; and an entry's tool path below it, false when its bytes are
// not valid in the code page.
std::wstring typed_path(const char* path);
// A folder's path and a name in it, with one separator between them (text.cpp).
std::wstring joined(const std::wstring& folder, const std::wstring& name);
std::wstring base_folder();
std::wstring scanned_path(const std::string& path);
bool entry_path(const char* tool_path, std::size_t length, std::wstring* full);

// What beneath.cpp shows of paths below the output folder, for the entries' files (entries.cpp).
// Whether `reached`, a final path given for `handle`, names that very file, opened again.
bool names_same_file(HANDLE handle, const std::wstring& reached);
// Whether a final path is the output folder's or lies below it; and whether no final path below
// it can be read one way (Wine, beside a Unix name that holds a backslash).
bool lies_in_output(const std::wstring& reached);
bool final_paths_ambiguous();
// Whether the final path that the name `path` reached is the name's own.
bool reaches_own_name(const std::wstring& path, const std::wstring& reached);
// Whether the path of the entry whose folders make_entry_folders made last runs through a folder
// link.
bool entry_reached_through_link();
