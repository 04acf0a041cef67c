// Entries below the output folder: the platform layer's guard of what extraction writes.
//
// Extraction writes nothing outside the output folder, whatever stands in it already: a symbolic
// link on an entry's path is followed only while it stays below the folder, and an item at an
// entry's own name that could send the writes elsewhere is replaced, never written through. Each
// system's beneath.cpp decides it (posix/beneath.cpp, windows/beneath.cpp).
#pragma once

#include "platform.hpp"

#include <cstddef>
#include <cstdint>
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

// Whether the last component of an entry's tool path names a file that create_entry_file could
// make: not where the path is empty (ENOENT), nor where it names a folder, ending in a separator
// or in a component that the system reads as the folder it is in (EISDIR). Returns 0 or -1 with
// errno set.
int check_entry_name(const char* tool_path);

// The file that create_entry_file opened for an entry.
struct EntryFile {
    std::FILE* stream = nullptr; // where the entry's bytes go: a new file, at its name or beside it
    FileIdentity identity{0, 0}; // of the file at the entry's name: made there, or there already
    bool existed = false;        // something stood at the name, which stays until commit_entry_file
    int current = -1;            // reads the regular file of one name that stands there, or -1
    std::uint64_t current_size = 0; // its size
    // A new file may be left unidentified (identity unknown) where what stands at a later
    // entry's name can be told apart from it without its identity. What stood at the name may be
    // such a file of an earlier entry (`recent`): identify_earlier_file tells. Either is in the
    // folder `folder`.
    bool identified = true;
    bool recent = false;
    FileIdentity folder{0, 0};
};

// Opens the file of an entry for binary writing, in the folder that make_entry_folders made
// ready for the same path, into *file, with its identity. Where nothing stands at the name, a new
// file is created there. What stands there already is left as it is for now (file->existed):
// a regular file with no other name, which the user may write, is opened for reading, so that
// the caller can tell whether it holds the entry's bytes already (file->current); a symbolic
// link, a FIFO, a socket, a device or a file with other names is only looked at. Either is
// replaced through make_replacement and commit_entry_file, or kept through keep_current_file. A
// regular file the user may not write fails (EACCES); a folder fails (EISDIR), and so does a link
// to a folder below the output folder, which this or an earlier entry's path may run through,
// and whose replacement would take their files away from their paths. On Windows, what cannot be
// shown to lie below the output folder is refused as leaves_folder, or as unconfirmed where the
// system tells no final path, a link or another name of a file as other_name, and a file with
// other names is replaced only through its own name, exactly as its folder lists it. A name that
// leads to one of the `count` files of `keep`, through any link, leaves everything as it was, and
// tells which in *kept. Without `may_replace`, only a new file is made: where anything stands at
// the name, it is left as it is, unexamined, and the call fails with EEXIST.
EntryStatus create_entry_file(const char* tool_path, const FileIdentity* keep, std::size_t count,
                              EntryFile* file, std::size_t* kept = nullptr,
                              bool may_replace = true);

// Where something stood at the entry's name: makes the new file that will replace it beside it,
// in the same folder, with the permission bits of a regular file that stood there, into
// file->stream, and file->identity then becomes the new file's. Until commit_entry_file puts it
// in place, the new file is removed when the run ends, also by SIGINT, SIGTERM or SIGHUP, and
// what stands at the name keeps its bytes. Returns 0 or -1 with errno set.
int make_replacement(EntryFile* file);

// Closes the entry's file; a new file made beside its name then takes the name in one rename,
// and what stood there is gone. Returns 0, or -1 with errno set, the new file removed and what
// stood at the name left as it was.
int commit_entry_file(EntryFile* file);

// Leaves what stands at the entry's name as it is, and lets go of what create_entry_file opened.
void keep_current_file(EntryFile* file);

// The identity of what stands at the name of an earlier entry's tool path, whose file was left
// unidentified in the folder of the entry that create_entry_file opened last, into *identity,
// without following a link. Returns 1, 0 where nothing stands there, or -1 with errno set.
int identify_earlier_file(const char* tool_path, FileIdentity* identity);

// Lets the POSIX layer resolve paths below the output folder in the kernel, where it can; the
// tests turn it off to exercise the walk one component at a time that older kernels get.
extern bool kernel_resolve_allowed;
