// The operating system, seen through one small wrapper per service.
//
// This is the only module that knows which system it runs on. Paths called "tool paths" below are
// the tool's own form, relative and with backslashes between folders; the wrappers turn them into
// what the system expects. Paths typed by the user are passed through unchanged.
#pragma once

#include <cstdint>
#include <cstdio>

// Creates a folder named by a tool path. Returns 0 on success, -1 with errno set on failure.
int make_folder(const char* tool_path);

// Makes a folder, named as the user typed it, the working folder. Returns 0 or -1 with errno set.
int change_folder(const char* path);

// Compares two strings without regard to the case of ASCII letters, like strcmp.
int compare_nocase(const char* left, const char* right);

// Opens a file named by a tool path for binary writing, replacing one of that name.
std::FILE* open_for_writing(const char* tool_path);

// Moves a stream to a 64-bit byte position from its start. Returns 0 or -1 with errno set.
int seek_to(std::FILE* stream, std::uint64_t position);
