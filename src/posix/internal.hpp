// What the POSIX files of the platform layer share among themselves, and nothing else does.
#pragma once

#include "beneath.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Folders are opened only to reach what lies in them; on Linux that needs no right to list them.
#ifdef O_PATH
inline const int FOLDER_ACCESS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
inline const int FOLDER_ACCESS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

inline FileIdentity identity_of(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// Closes a descriptor, keeping errno as it was: the report of a failure before it.
inline void close_keeping_errno(int fd) {
    const int saved = errno;
    close(fd);
    errno = saved;
}

// A binary stream on an open descriptor; the descriptor is closed when that fails.
std::FILE* stream_on(int fd, const char* mode);

// Asks whether the kernel can resolve paths below the output folder `root`, for the whole run
// (beneath.cpp).
void ask_kernel_resolution(int root);

// Opens `path`, the system's form of a relative path, as a folder below the folder `root`, or
// fails with EXDEV when a step of it leads out (beneath.cpp).
int open_beneath(int root, const std::string& path);

// Whether the file system of the open file or folder `fd` may show one file under names that
// differ with identities that differ too (FUSE, CIFS) (own_names.cpp). Returns 1, 0, or -1 with
// errno set. Where `stamped` is given, whether it stamps its files with this system's clock goes
// there too (1 or 0), from the same look.
int identities_untrusted(int fd, int* stamped = nullptr);
// The same for the file system of the item at `path`.
int identities_untrusted_at(const char* path);

// On a file system that folds case, identities agree only along the names the folders list
// (own_names.cpp). The identity of what `path` (as the user typed it, or the system tells it)
// reaches along those names, into *identity: returns 1, 0 where a component matches no listed
// name, or several but for case, or -1 with errno set.
int listed_identity(const std::string& path, FileIdentity* identity);
// Enters the working folder again along the names its folders list: returns 1, 0 where no
// listing spells its path (it stays entered as it was), or -1 with errno set.
int enter_as_listed();

// Whether each component of `path`, the system's form of a relative path, stands in its folder
// below `root` under exactly its own name, and none is a link (own_names.cpp). Returns 1, 0, or
// -1 with errno set.
int reached_by_own_names(int root, const std::string& path);

// Where an entry's file lies: its path in the system's form, from the output folder `root`.
struct EntryPlace {
    int root;
    std::string path;
    bool untrusted; // identities prove nothing on the file system of the entry's folder
};

// Notes that what stands at the entry's name `leaf` in `folder`, which `item` describes, may be
// replaced: make_replacement then makes the new file in that folder (replace.cpp). Returns 0 or
// -1 with errno set.
int note_replacement(int folder, const char* leaf, const struct stat& item);

// Something stands at the entry's name `leaf` in `folder`, a folder already shown to lie below
// the output folder, at `place`: opens it, or what replaces it, into *fd (beneath.cpp).
EntryStatus reuse_or_replace(int folder, const char* leaf, const EntryPlace& place,
                             const FileIdentity* keep, std::size_t count, int* fd,
                             std::size_t* kept, EntryFile* file);

// ---- Files left unidentified (new_files.cpp) ---------------------------------------------------

#ifdef __linux__
struct statfs;
// Whether a file system of this kind stamps every change of its files, their making too, with
// this system's clock: 1 or 0.
int new_files_stamped(const struct statfs& system);
#endif

// Starts a run with no file left unidentified.
void forget_making_times();
// Reads the clock just before a new file is made.
void note_making_time();
// Notes that the file just made is left unidentified, where its folder's file system stamps it.
void note_unidentified_file();
// Whether the item at an entry's name, which `item` describes, may be one of the files left
// unidentified: where it changed at, or after, the time the first of them was made, or where the
// clock was set back since.
bool may_be_unidentified(const struct stat& item);
