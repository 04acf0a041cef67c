// Entries below the output folder: the platform layer's guard of what extraction writes.
//
// Extraction writes nothing outside the output folder, whatever stands in it already: a symbolic
// link on an entry's path is followed only while it stays below the folder, and an item at an
// entry's own name that could send the writes elsewhere is replaced, never written through. Each
// system's beneath.cpp decides it (posix/beneath.cpp, windows/beneath.cpp).
#pragma once

#include "platform.hpp"

#include <cstddef>
#include <cstdio>

enum class EntryStatus {
    ready,           // done
    failed,          // a system failure, with errno set
    leaves_folder,   // a symbolic link on the path leads out of the output folder
    names_device,    // a component names a Windows device (on Windows only)
    refused_name,    // a component holds a character Windows does not allow (on Windows only)
    unreadable_name, // the path is not valid in the system's code page (on Windows only)
    unstable_name,   // a character of the path has two codes in the system's code page, and the
                     // name holds the one that the code page does not write (on Windows only)
    kept_file,       // the entry's name leads to one of the files that must be kept
    other_name,      // the entry's name leads to a file by another of its names (on Windows, and on
                     // Linux where identities cannot tell: FUSE)
    unconfirmed,     // the system cannot show that what stands on the path stays inside: it
                     // tells no final path of it, or none that reads one way, or one of another
                     // drive (on Windows only: Wine, past the old length limit or beside a Unix
                     // name holding a backslash; a drive letter mapped to a folder inside)
    not_regular,     // a pipe or a device stands at the entry's name (on Windows only: Wine)
};

// Makes the working folder the output folder that entries are resolved below, forgetting the
// folders of the entries before. Returns 0 or -1 with errno set.
int set_output_folder();

// Makes the folders of an entry's tool path (every component but the last) below the output
// folder, where they do not exist yet, and keeps the last one ready for create_entry_file.
// Nothing is made for a path that leaves the folder or names a device. A folder that cannot be
// made shows as a failure to reach it (ENOENT), as it would when its file is created.
EntryStatus make_entry_folders(const char* tool_path);

// The file that create_entry_file opened for an entry.
struct EntryFile {
    std::FILE* stream = nullptr;
    FileIdentity identity{0, 0}; // of the file opened, new or there already
    bool existed = false;        // a file that was there already, opened as it is: not emptied yet
};

// Opens the file of an entry for binary writing, in the folder that make_entry_folders made
// ready for the same path, into *file, with its identity. A new file is created; an existing
// regular file with no other name is opened as it is, for the caller to empty (empty_entry_file)
// once it has decided to write it; a symbolic link, a FIFO, a socket, a device or a file with
// other names is removed and a new file made in its place (on Windows, what cannot be shown to
// lie below the output folder is refused as leaves_folder, or as unconfirmed where the system
// tells no final path, a link or another name of a file as other_name, and a file with other
// names is replaced only through its own name, exactly as its folder lists it); a folder
// fails (EISDIR), and so does a link to a folder below the output folder, which this or an
// earlier entry's path may run through, and whose removal would take their files away from
// their paths. A name that leads to one
// of the `count` files of `keep`, through any link, leaves everything as it was, and tells which
// in *kept. Without `may_replace`, only a new file is made: where anything stands at the name,
// it is left as it is, unexamined, and the call fails with EEXIST.
EntryStatus create_entry_file(const char* tool_path, const FileIdentity* keep, std::size_t count,
                              EntryFile* file, std::size_t* kept = nullptr,
                              bool may_replace = true);

// Empties an entry's file that was there already. Returns 0 or -1 with errno set.
int empty_entry_file(std::FILE* stream);

// Lets the POSIX layer resolve paths below the output folder in the kernel, where it can; the
// tests turn it off to exercise the walk one component at a time that older kernels get.
extern bool kernel_resolve_allowed;
