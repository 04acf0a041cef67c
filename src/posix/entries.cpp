// The folders and files of entries below the output folder, on Linux and other POSIX systems:
// each is reached through beneath.cpp, and the way to the last entry's folder is kept open.
#include "internal.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The way from the output folder down to the folder of the entry handled last, every step kept
// open: entries mostly share their folders with the one before, and those cost nothing. A step
// is one folder that was made or opened here, or several that the kernel resolved in one call.
// A folder just made here is opened only when something is made in it, so the last step alone
// may still be unopened.
struct Step {
    std::size_t end;    // the length of the entry's tool path that this step reaches
    int fd;             // -1: made here, not opened yet
    int untrusted = -1; // whether identities prove nothing on its file system; -1: not asked
    int stamped = -1;   // whether its file system stamps files with this system's clock; -1: not
                        // asked
    bool identified = false; // whether `identity` is known
    FileIdentity identity{0, 0};
};
static std::vector<Step> steps;  // steps[0] is the output folder itself
static std::string reached_path; // the tool path that the last step reaches

static int output_folder() {
    return steps.front().fd;
}

static void drop_steps(std::size_t keep) {
    while (steps.size() > keep) {
        if (steps.back().fd >= 0) {
            close(steps.back().fd);
        }
        steps.pop_back();
    }
}

// Whether the folder reached last had to be made. While folders are being made, as when a
// table is extracted into an empty folder, a path is made one folder after the other without
// first looking it up whole; once one is found there, paths are looked up whole again.
static bool making_folders = false;

int set_output_folder() {
    drop_steps(0);
    reached_path.clear();
    making_folders = false;
    forget_making_times();
    const int fd = open(".", FOLDER_ACCESS);
    if (fd < 0) {
        return -1;
    }
    steps.push_back({0, fd});
    ask_kernel_resolution(fd);
    return 0;
}

// At most this many folders below the output folder stay open; past it the shallowest step is
// let go, which costs only the cache it was.
static const std::size_t MOST_STEPS = 32;

static void add_step(const char* tool_path, std::size_t end, int fd, int untrusted = -1,
                     int stamped = -1) {
    if (steps.size() > MOST_STEPS) {
        close(steps[1].fd);
        steps.erase(steps.begin() + 1);
    }
    steps.push_back({end, fd, untrusted, stamped});
    reached_path.assign(tool_path, end);
}

// The first position from `at` on that is not a separator of a tool path.
static std::size_t skip_separators(const char* tool_path, std::size_t at) {
    while (tool_path[at] == '\\') {
        ++at;
    }
    return at;
}

// A tool path's folders from `start` to `end`, in the system's form.
static std::string native_folders(const char* tool_path, std::size_t start, std::size_t end) {
    std::string path(tool_path + start, end - start);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Opens the folder tool_path[0, end) below `parent`, one component, without following it; what
// stands there and is not a folder (a link) is resolved from the output folder instead.
static int open_one_folder(int parent, const char* tool_path, std::size_t start, std::size_t end) {
    const std::string name(tool_path + start, end - start);
    const int fd = openat(parent, name.c_str(), FOLDER_ACCESS | O_NOFOLLOW);
    if (fd >= 0 || (errno != ENOTDIR && errno != ELOOP)) {
        return fd;
    }
    return open_beneath(output_folder(), native_folders(tool_path, 0, end));
}

// The last step's descriptor, opening the folder now if it was made and not opened yet.
static int last_step_fd() {
    Step& last = steps.back();
    if (last.fd < 0) {
        const std::size_t start =
            skip_separators(reached_path.c_str(), steps[steps.size() - 2].end);
        last.fd =
            open_one_folder(steps[steps.size() - 2].fd, reached_path.c_str(), start, last.end);
    }
    return last.fd;
}

// Opens the folder tool_path[0, end) below the output folder: from the last step, which reaches
// tool_path[0, from), where that is proven to stay below it, else from the output folder.
static int open_from_last_step(const char* tool_path, std::size_t from, std::size_t end) {
    if (steps.size() > 1) {
        const int last = last_step_fd();
        if (last < 0) {
            return -1;
        }
        const int fd = open_beneath(last, native_folders(tool_path, from, end));
        if (fd >= 0 || errno != EXDEV) {
            return fd;
        }
        // A link climbs above the last step; whether it stays below the output folder is
        // decided from there.
    }
    return open_beneath(output_folder(), native_folders(tool_path, 0, end));
}

static EntryStatus failure() {
    return errno == EXDEV ? EntryStatus::leaves_folder : EntryStatus::failed;
}

// Whether the folder `fd`, which was there already and reached as tool_path[0, end), is reached
// by names its folders list, where its file system shows one file under names that differ with
// identities that differ too: a folded name, or a link whose text may be folded, would make the
// files below it other names of files that identities cannot tell apart. What the file system
// answered goes to *untrusted and *stamped. Returns 1, 0 (the fd then closed), or -1 with errno
// set (the fd then closed).
static int named_exactly(int fd, const char* tool_path, std::size_t end, int* untrusted,
                         int* stamped) {
    int named = identities_untrusted(fd, stamped);
    *untrusted = named;
    if (named == 1) {
        named = reached_by_own_names(output_folder(), native_folders(tool_path, 0, end));
    } else if (named == 0) {
        named = 1;
    }
    if (named != 1) {
        close_keeping_errno(fd);
    }
    return named;
}

// The status of an entry whose way named_exactly found not named exactly (0), or failed on (-1).
static EntryStatus not_named_exactly(int named) {
    return named == 0 ? EntryStatus::other_name : EntryStatus::failed;
}

// Takes the folder `fd`, which was there already, reached as tool_path[0, end), as the last step,
// where it is reached by names its folders list.
static EntryStatus take_existing(const char* tool_path, std::size_t end, int fd) {
    int untrusted = -1;
    int stamped = -1;
    if (const int named = named_exactly(fd, tool_path, end, &untrusted, &stamped); named != 1) {
        return not_named_exactly(named);
    }
    add_step(tool_path, end, fd, untrusted, stamped);
    return EntryStatus::ready;
}

// Makes one folder, the component tool_path[start, end), in the last step, and makes it the last
// step. One that was there already is opened at once; a failure to make it shows there too.
static EntryStatus add_one_folder(const char* tool_path, std::size_t start, std::size_t end) {
    const int parent = last_step_fd();
    if (parent < 0) {
        return failure();
    }
    const std::string name(tool_path + start, end - start);
    int fd = -1;
    making_folders = mkdirat(parent, name.c_str(), 0777) == 0;
    if (!making_folders) {
        const int made_error = errno;
        fd = open_one_folder(parent, tool_path, start, end);
        if (fd < 0) {
            // Nothing there: the reason it could not be made is the one to tell.
            if (errno == ENOENT && made_error != EEXIST) {
                errno = made_error;
            }
            return failure();
        }
        return take_existing(tool_path, end, fd);
    }
    add_step(tool_path, end, fd);
    return EntryStatus::ready;
}

// Lets go of the folders kept below the output folder but the last one, which the entry goes on
// from (and the one before it while the last is not opened yet), when descriptors run out.
// Returns whether any was let go.
static bool release_kept_folders() {
    const std::size_t last_opened = steps.back().fd >= 0 ? steps.size() - 1 : steps.size() - 2;
    if (last_opened <= 1) {
        return false;
    }
    for (std::size_t i = 1; i < last_opened; ++i) {
        if (steps[i].fd >= 0) {
            close(steps[i].fd);
        }
    }
    steps.erase(steps.begin() + 1, steps.begin() + static_cast<std::ptrdiff_t>(last_opened));
    return true;
}

// Whether a failure was for want of descriptors, which letting kept folders go may mend.
static bool out_of_descriptors(EntryStatus status) {
    return status == EntryStatus::failed && (errno == EMFILE || errno == ENFILE) &&
           release_kept_folders();
}

// The length of the folders of an entry's path, without the separators that end them.
static std::size_t folder_length(const char* tool_path) {
    const char* leaf = std::strrchr(tool_path, '\\');
    std::size_t length = leaf == nullptr ? 0 : static_cast<std::size_t>(leaf - tool_path);
    while (length > 0 && tool_path[length - 1] == '\\') {
        --length;
    }
    return length;
}

// Keeps the steps that lead toward the folder tool_path[0, length), and lets the others go.
static void keep_steps_toward(const char* tool_path, std::size_t length) {
    std::size_t keep = 1;
    while (keep < steps.size() && steps[keep].end <= length &&
           (steps[keep].end == length || tool_path[steps[keep].end] == '\\') &&
           reached_path.compare(0, steps[keep].end, tool_path, steps[keep].end) == 0) {
        ++keep;
    }
    drop_steps(keep);
    reached_path.resize(steps.back().end);
}

// Where each component of tool_path[0, length) still to reach ends, below the last step.
static std::vector<std::size_t> component_ends(const char* tool_path, std::size_t length) {
    std::vector<std::size_t> ends;
    for (std::size_t i = steps.back().end; i < length; ++i) {
        if ((i + 1 == length || tool_path[i + 1] == '\\') && tool_path[i] != '\\') {
            ends.push_back(i + 1);
        }
    }
    return ends;
}

// Reaches, from the last step, as much of the way to the entry's folder (`ends` from *next on)
// as is there already, in few calls. Usually the whole way is: one call reaches it (*whole then
// set). Where some is missing, usually only the last folder is: the way to it is looked up once
// more, so that an entry that adds one folder to a deep path looks that path up twice, not once
// for every folder on it. Otherwise each component is reached from the one before, to the first
// that is missing, so that no part of the way (nor a link on it) is looked up again for every
// folder that must be made. *next becomes the first component still to make.
static EntryStatus reach_what_is_there(const char* tool_path, const std::vector<std::size_t>& ends,
                                       std::size_t* next, bool* whole) {
    const std::size_t from = skip_separators(tool_path, steps.back().end);
    const std::size_t length = ends.back();
    const int fd = open_from_last_step(tool_path, from, length);
    if (fd >= 0) {
        *whole = true;
        return take_existing(tool_path, length, fd);
    }
    if (errno != ENOENT) {
        return failure();
    }
    const std::size_t before_last = ends[ends.size() - 2];
    const int there = open_from_last_step(tool_path, from, before_last);
    if (there >= 0) {
        *next = ends.size() - 1;
        return take_existing(tool_path, before_last, there);
    }
    if (errno != ENOENT) {
        return failure();
    }
    for (; *next + 2 < ends.size(); ++*next) {
        const std::size_t start = skip_separators(tool_path, steps.back().end);
        const int one = open_from_last_step(tool_path, start, ends[*next]);
        if (one < 0) {
            return errno == ENOENT ? EntryStatus::ready : failure();
        }
        if (const EntryStatus taken = take_existing(tool_path, ends[*next], one);
            taken != EntryStatus::ready) {
            return taken;
        }
    }
    return EntryStatus::ready;
}

// One attempt of make_entry_folders.
static EntryStatus reach_entry_folder(const char* tool_path) {
    const std::size_t length = folder_length(tool_path);
    keep_steps_toward(tool_path, length);
    const std::vector<std::size_t> ends = component_ends(tool_path, length);
    std::size_t next = 0; // the component to reach next
    while (next < ends.size()) {
        if (ends.size() - next > 1 && !making_folders) {
            bool whole = false;
            const EntryStatus reached = reach_what_is_there(tool_path, ends, &next, &whole);
            if (reached != EntryStatus::ready || whole) {
                return reached;
            }
            making_folders = true;
            continue;
        }
        const std::size_t from = skip_separators(tool_path, steps.back().end);
        if (const EntryStatus added = add_one_folder(tool_path, from, ends[next]);
            added != EntryStatus::ready) {
            return added;
        }
        ++next;
    }
    return EntryStatus::ready;
}

// Tried again while letting kept folders go mends a lack of descriptors. Once none but the last
// can go, the last goes too, once: a walk from it needs two descriptors beside it, and the same
// walk from the output folder needs only those two.
EntryStatus make_entry_folders(const char* tool_path) {
    EntryStatus status = reach_entry_folder(tool_path);
    bool from_output_folder = false;
    for (;;) {
        if (out_of_descriptors(status)) {
            status = reach_entry_folder(tool_path);
            continue;
        }
        if (status != EntryStatus::failed || (errno != EMFILE && errno != ENFILE) ||
            from_output_folder || steps.size() == 1) {
            return status;
        }
        from_output_folder = true;
        drop_steps(1);
        reached_path.clear();
        status = reach_entry_folder(tool_path);
    }
}

// What the file system of a step's folder shows, asked once for every entry in it.
static int ask_file_system(Step* step) {
    if (step->untrusted < 0 &&
        (step->untrusted = identities_untrusted(step->fd, &step->stamped)) < 0) {
        return -1;
    }
    return 0;
}

// The last component of a tool path, the name of an entry's file in its folder.
static const char* leaf_of(const char* tool_path) {
    const char* separator = std::strrchr(tool_path, '\\');
    return separator == nullptr ? tool_path : separator + 1;
}

// The identity of the last step's folder, asked once.
static int last_step_identity() {
    Step& last = steps.back();
    if (!last.identified) {
        struct stat folder {};
        if (fstat(last.fd, &folder) != 0) {
            return -1;
        }
        last.identity = identity_of(folder);
        last.identified = true;
    }
    return 0;
}

// Creates the file `leaf` of `tool_path` in the folder that make_entry_folders made ready, into
// *fd.
static EntryStatus create_in_last_step(const char* tool_path, const char* leaf,
                                       const FileIdentity* keep, std::size_t count, int* fd,
                                       std::size_t* kept, EntryFile* file, bool may_replace) {
    const int folder = last_step_fd();
    if (folder < 0) {
        return failure(); // a folder just made may have been swapped for a link that leads out
    }
    // The usual case: nothing is there yet.
    note_making_time();
    *fd = openat(folder, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (*fd >= 0) {
        return EntryStatus::ready;
    }
    if (errno != EEXIST || !may_replace) {
        return EntryStatus::failed;
    }
    Step& last = steps.back();
    if (ask_file_system(&last) != 0) {
        return EntryStatus::failed;
    }
    const EntryPlace place{output_folder(), native_folders(tool_path, 0, std::strlen(tool_path)),
                           last.untrusted == 1};
    const EntryStatus status = reuse_or_replace(folder, leaf, place, keep, count, fd, kept, file);
    if (status == EntryStatus::ready && file->recent) {
        if (last_step_identity() != 0) {
            return EntryStatus::failed;
        }
        file->folder = steps.back().identity;
    }
    return status;
}

// Whether the new file just made in the last step may be left unidentified: where its file
// system stamps it with this system's clock, a later entry tells it apart by its time from any
// file there before the run (new_files.cpp). Returns 1, 0, or -1 with errno set.
static int leave_unidentified(EntryFile* file) {
    Step& last = steps.back();
    if (ask_file_system(&last) != 0) {
        return -1;
    }
    if (last.stamped != 1) {
        return 0;
    }
    if (last_step_identity() != 0) {
        return -1;
    }
    file->identified = false;
    file->folder = last.identity;
    note_unidentified_file();
    return 1;
}

int identify_earlier_file(const char* tool_path, FileIdentity* identity) {
    struct stat item {};
    if (fstatat(steps.back().fd, leaf_of(tool_path), &item, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : -1;
    }
    *identity = identity_of(item);
    return 1;
}

int check_entry_name(const char* tool_path) {
    const char* leaf = leaf_of(tool_path);
    if (*leaf == '\0' || std::strcmp(leaf, ".") == 0) {
        errno = *tool_path == '\0' ? ENOENT : EISDIR; // no name, or the name of a folder
        return -1;
    }
    return 0;
}

EntryStatus create_entry_file(const char* tool_path, const FileIdentity* keep, std::size_t count,
                              EntryFile* file, std::size_t* kept, bool may_replace) {
    if (check_entry_name(tool_path) != 0) {
        return EntryStatus::failed;
    }
    const char* leaf = leaf_of(tool_path);
    int fd = -1;
    file->existed = false;
    file->current = -1;
    file->identified = true;
    file->recent = false;
    EntryStatus status =
        create_in_last_step(tool_path, leaf, keep, count, &fd, kept, file, may_replace);
    while (out_of_descriptors(status)) {
        status = create_in_last_step(tool_path, leaf, keep, count, &fd, kept, file, may_replace);
    }
    if (status != EntryStatus::ready || file->existed) {
        return status; // what stands there is replaced or kept later
    }
    // Otherwise a new file is asked for its identity through its descriptor, one call that no
    // link or depth of its path makes dearer.
    const int unidentified = leave_unidentified(file);
    struct stat made {};
    if (unidentified < 0 || (unidentified == 0 && fstat(fd, &made) != 0)) {
        close_keeping_errno(fd);
        return EntryStatus::failed;
    }
    file->identity = unidentified == 1 ? FileIdentity{0, 0} : identity_of(made);
    file->stream = stream_on(fd, "wb");
    return file->stream == nullptr ? EntryStatus::failed : EntryStatus::ready;
}
