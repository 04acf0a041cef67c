// The operating system, seen through one small wrapper per service.
//
// This is the only module that knows which system it runs on. Paths called "tool paths" below are
// the tool's own form, relative and with backslashes between folders; the wrappers turn them into
// what the system expects. Paths typed by the user are passed through unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// The separator between folder names in the system's own paths.
extern const char PATH_SEPARATOR;

// Creates a folder named by a tool path. Returns 0 on success, -1 with errno set on failure.
int make_folder(const char* tool_path);

// Makes a folder, named as the user typed it, the working folder. Returns 0 or -1 with errno set.
int change_folder(const char* path);

// Compares two strings without regard to the case of ASCII letters, like strcmp.
int compare_nocase(const char* left, const char* right);

// Reads one byte from a stream, like getc, without the locking that only threads need.
int read_byte(std::FILE* stream);

// Moves a stream to a 64-bit byte position from its start. Returns 0 or -1 with errno set.
int seek_to(std::FILE* stream, std::uint64_t position);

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

// Lets kernel_copy move data; the tests turn it off to exercise the ordinary copy.
extern bool kernel_copy_allowed;

// Creates a new file for binary writing, never replacing anything: when the name exists (as any
// kind of item), it fails with errno EEXIST.
std::FILE* create_new_file(const char* path);

// What tells two names of one file apart from two files.
struct FileIdentity {
    std::uint64_t volume;
    std::uint64_t index;
};

bool same_file(const FileIdentity& left, const FileIdentity& right);

// Opens a file named by a tool path for binary writing, emptying a file of that name, unless it
// is one of the `count` files in `keep`: then that file stays as it was and the result is null
// with errno EEXIST.
std::FILE* open_for_writing(const char* tool_path, const FileIdentity* keep, std::size_t count);

// The identity of an open stream's file. Returns 0 or -1 with errno set.
int stream_identity(std::FILE* stream, FileIdentity* identity);

enum class ItemKind { file, folder, other };

// One item of a folder, as the enumeration reports it. An item that cannot be examined (a
// dangling symbolic link, say) is reported as a file of size 0, so that opening it tells why.
struct FolderItem {
    const char* name;
    ItemKind kind; // a symbolic link counts as what it points to
    std::uint64_t size;
    FileIdentity identity;
};

// Calls `handle` for every item of the folder `path` but "." and "..". Windows yields them in the
// file system's order; elsewhere they come in the order NTFS gives ASCII names, so that a tree
// gives the same archive everywhere. Returns -1 when the folder cannot be enumerated.
int for_each_item(const std::string& path, const std::function<void(const FolderItem&)>& handle);

// The order NTFS gives ASCII names: bytes compared unsigned with a-z taken as A-Z, and names
// that are equal so compared in the order of their raw bytes. Returns <0, 0 or >0.
int compare_names_ntfs(const char* left, const char* right);
