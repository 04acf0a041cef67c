// Paths below the output folder, on Linux and other POSIX systems: whether a write stays inside.
//
// Every folder of an entry's path is opened below a folder already shown to lie inside the output
// folder, never by a path from the working folder. Linux 5.6 and later resolve such a path in the
// kernel (openat2 with RESOLVE_BENEATH), which refuses any step out of it; elsewhere, and where a
// sandbox refuses that call, the path is walked here one component at a time, each opened without
// following it, and each symbolic link read and its target walked in its place, still below. At an
// entry's own name, only a regular file with no other name is written as it is; anything else is
// replaced, never written through.
#include "internal.hpp"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifdef __linux__
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#endif

bool kernel_resolve_allowed = true;

// Opens `path` as a folder below `root` in one call, the kernel refusing (EXDEV) any step that
// leads out of it: "..", an absolute symbolic link, or a relative one that climbs out; and
// refusing (ELOOP) the magic links of procfs. Linux 5.6 and later; elsewhere it fails with ENOSYS.
#if defined(__linux__) && defined(SYS_openat2)
static int kernel_open_beneath(int root, const char* path) {
    open_how how{};
    how.flags = FOLDER_ACCESS;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, root, path, &how, sizeof how));
}
#else
static int kernel_open_beneath(int, const char*) {
    errno = ENOSYS;
    return -1;
}
#endif

// The same, tried again for a while on EAGAIN: a rename during the walk kept the kernel from
// proving that ".." stayed below. It may go on for as long as renames do; after a few tries the
// caller walks instead.
static const int KERNEL_TRIES = 9;

static int open_beneath_in_kernel(int root, const char* path) {
    for (int attempt = 1;; ++attempt) {
        const int fd = kernel_open_beneath(root, path);
        if (fd >= 0 || errno != EAGAIN || attempt == KERNEL_TRIES) {
            return fd;
        }
    }
}

#ifdef __linux__
// The first inode number that procfs gives its own entries (the procfs root's links "self",
// "thread-self", "mounts", and those that modules add, such as an absolute "fs/xfs/stat"). The
// magic links live in the folders of processes, whose inodes are numbered from the counter that
// pipes and sockets share, below it. Should that counter ever reach so far, a magic link is
// walked by its text, which then leads out or names nothing there: refused either way.
static const std::uint64_t PROC_DYNAMIC_FIRST = 0xF0000000U;

// Whether the link `name` in `folder`, which reads `target`, is one of procfs's magic links (a
// process's cwd, root, exe, fd/N, map_files/..., ns/...): what it reaches is an object, not what
// its text names. That text is an absolute path, or names the object with a colon ("pipe:[12]",
// "anon_inode:inotify"); a link of procfs that reads so and is procfs's own is an ordinary link,
// and its text is walked as any other. The kernel refuses the magic ones (ELOOP) where it
// resolves below a folder, and so does the walk.
static bool magic_link(int folder, const char* name, const char* target, std::size_t length) {
    struct statfs system {};
    struct stat link {};
    const std::string_view text(target, length);
    if (!text.starts_with('/') && text.find(':') == std::string_view::npos) {
        return false;
    }
    if (fstatfs(folder, &system) != 0 || system.f_type != PROC_SUPER_MAGIC) {
        return false;
    }
    // One that cannot be looked at again is taken as magic: refused, never followed.
    return fstatat(folder, name, &link, AT_SYMLINK_NOFOLLOW) != 0 ||
           static_cast<std::uint64_t>(link.st_ino) < PROC_DYNAMIC_FIRST;
}
#else
static bool magic_link(int, const char*, const char*, std::size_t) {
    return false;
}
#endif

// The same, one component at a time: each is opened without following it, and a symbolic link
// met on the way is read and its target walked in its place, still below `root`. However deep the
// path, at most two descriptors are open at once: the folder reached, and the next one as it is
// opened. Each step costs a few calls, whatever the depth. A ".." is taken by opening ".." of
// the folder reached, as the kernel would, and is kept only when it is the folder that the walk
// came down through, by identity; when it is not, a rename moved a folder of the way meanwhile,
// and the walk goes down again from `root` by the names it walked, each opened without following
// it as before, so that it can never be led above `root`.
namespace {

// Where a walk one component at a time stands: the components still to take, the folders from
// root down to the one reached (their names, and the identities of root, first, and of each of
// them), the descriptor of the one reached (-1 while it is root itself), and the links followed.
struct Walk {
    int root;
    std::vector<std::string> pending; // last first: the back is the next component
    std::vector<std::string> walked;
    std::vector<FileIdentity> identities;
    int reached = -1;
    int links = 0;
};

// Puts the components of `text` in front of those still to take.
void push_components(Walk& walk, const std::string& text) {
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t slash = text.rfind('/', end - 1);
        const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
        walk.pending.emplace_back(text, start, end - start);
        if (slash == std::string::npos) {
            break;
        }
        end = slash;
    }
}

int here(const Walk& walk) {
    return walk.reached < 0 ? walk.root : walk.reached;
}

void move_to(Walk& walk, int fd) {
    if (walk.reached >= 0) {
        close(walk.reached);
    }
    walk.reached = fd;
}

// Ends the walk with `error`, holding nothing.
int give_up(Walk& walk, int error) {
    move_to(walk, -1);
    errno = error;
    return -1;
}

// Takes the folder `fd`, opened from the one reached, as the next one down, named `name`.
bool go_down(Walk& walk, int fd, const std::string& name) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        close_keeping_errno(fd);
        return false;
    }
    move_to(walk, fd);
    walk.walked.push_back(name);
    walk.identities.push_back(identity_of(status));
    return true;
}

// Goes down again from root by the names walked, each opened without following it: a rename
// moved a folder of the way. Returns 0, or -1 with errno set.
int walk_down_again(Walk& walk) {
    move_to(walk, -1);
    std::vector<std::string> way;
    way.swap(walk.walked);
    walk.identities.resize(1);
    for (const std::string& step : way) {
        const int fd = openat(here(walk), step.c_str(), FOLDER_ACCESS | O_NOFOLLOW);
        if (fd < 0 || !go_down(walk, fd, step)) {
            return -1;
        }
    }
    return 0;
}

// Takes a "..": opens ".." of the folder reached, as the kernel would, and keeps it only when it
// is the folder the walk came down through; otherwise walks down again. Never above root.
// Returns 0, or -1 with errno set.
int climb(Walk& walk) {
    if (walk.walked.empty()) {
        errno = EXDEV;
        return -1;
    }
    const int up = openat(here(walk), "..", FOLDER_ACCESS | O_NOFOLLOW);
    if (up < 0) {
        return -1; // no right to search the folder reached, as in the kernel
    }
    struct stat status {};
    if (fstat(up, &status) != 0) {
        close_keeping_errno(up);
        return -1;
    }
    walk.walked.pop_back();
    walk.identities.pop_back();
    if (same_file(identity_of(status), walk.identities.back())) {
        if (walk.walked.empty()) {
            close(up);
            move_to(walk, -1);
        } else {
            move_to(walk, up);
        }
        return 0;
    }
    close(up);
    return walk_down_again(walk);
}

// Takes the component `name`, which did not open as a folder (for `open_error`), as a symbolic
// link: its text is walked in its place, unless it is too long, one link too many, a magic link,
// empty, or absolute. Returns 0, or -1 with errno set.
int follow_link(Walk& walk, const std::string& name, int open_error) {
    char target[PATH_MAX];
    const ssize_t length = readlinkat(here(walk), name.c_str(), target, sizeof target);
    if (length < 0) {
        // Not a link (EINVAL): the open's own reason. Otherwise the link could not be read, for
        // want of memory say, which tells nothing of where it leads.
        errno = errno == EINVAL ? open_error : errno;
        return -1;
    }
    if (static_cast<std::size_t>(length) == sizeof target) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (++walk.links > 40 ||
        magic_link(here(walk), name.c_str(), target, static_cast<std::size_t>(length))) {
        errno = ELOOP;
        return -1;
    }
    if (length == 0 || target[0] == '/') {
        errno = length == 0 ? ENOENT : EXDEV;
        return -1;
    }
    push_components(walk, std::string(target, static_cast<std::size_t>(length)));
    return 0;
}

} // namespace

static int walk_beneath(int root, const std::string& path) {
    Walk walk{root, {}, {}, {}};
    struct stat root_status {};
    if (fstat(root, &root_status) != 0) {
        return -1;
    }
    walk.identities.push_back(identity_of(root_status));
    push_components(walk, path);
    while (!walk.pending.empty()) {
        const std::string name = std::move(walk.pending.back());
        walk.pending.pop_back();
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            if (climb(walk) != 0) {
                return give_up(walk, errno);
            }
            continue;
        }
        const int fd = openat(here(walk), name.c_str(), FOLDER_ACCESS | O_NOFOLLOW);
        if (fd >= 0 ? !go_down(walk, fd, name) : follow_link(walk, name, errno) != 0) {
            return give_up(walk, errno);
        }
    }
    return walk.reached >= 0 ? walk.reached : fcntl(root, F_DUPFD_CLOEXEC, 0);
}

// Whether the kernel resolves paths below a folder here, asked once for each output folder: an
// old kernel, or a sandbox whose filter answers the call with any error, hands every path of the
// run to the walk. Real failures still show, as the walk meets them too.
static bool kernel_resolves = false;

void ask_kernel_resolution(int root) {
    kernel_resolves = false;
    if (kernel_resolve_allowed) {
        const int fd = kernel_open_beneath(root, ".");
        if (fd >= 0) {
            close(fd);
            kernel_resolves = true;
        }
    }
}

int open_beneath(int root, const std::string& path) {
    if (kernel_resolve_allowed && kernel_resolves) {
        const int fd = open_beneath_in_kernel(root, path.c_str());
        if (fd >= 0) {
            return fd;
        }
        switch (errno) {
        case ENOSYS:
        case EINVAL:
        case EPERM:
        case EOPNOTSUPP:
            kernel_resolves = false;
            break;
        case EAGAIN:
            break; // renames elsewhere keep the kernel from proving this path: walk it
        default:
            return fd;
        }
    }
    return walk_beneath(root, path);
}

// Whether the link `path` (from `root`) leads to a folder below `root`. Such a link may be on
// the path of this entry or of one before: removing it would take their files away from their
// paths, and so it is taken as the folder it leads to. A link to a folder outside can be on no
// entry's path. Returns -1 with errno set when that cannot be told: for want of resources, or
// (ELOOP) when the path from `root` crosses more links than are followed, while an entry's path
// may have reached the link from a kept folder below, crossing fewer.
static int link_to_folder_below(int root, const std::string& path) {
    const int fd = open_beneath(root, path);
    if (fd >= 0) {
        close(fd);
        return 1;
    }
    return errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ELOOP ? -1 : 0;
}

// The status of an entry whose name reaches the `at`-th of the files to keep.
static EntryStatus kept_file_at(std::size_t at, std::size_t* kept) {
    if (kept != nullptr) {
        *kept = at;
    }
    return EntryStatus::kept_file;
}

// Where identities prove nothing, what stands at the name could be an earlier entry's file under
// a folded name: it is neither reused nor replaced unless the path names it exactly. And one of
// the files to keep that no name told could be it: nothing there is replaced then. Returns
// ready where the rest may be judged by identities.
static EntryStatus judge_by_names(const EntryPlace& place, const FileIdentity* keep,
                                  std::size_t count, std::size_t* kept) {
    if (!place.untrusted) {
        return EntryStatus::ready;
    }
    const int own = reached_by_own_names(place.root, place.path);
    if (own != 1) {
        return own == 0 ? EntryStatus::other_name : EntryStatus::failed;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (!identity_told(keep[i])) {
            return kept_file_at(i, kept);
        }
    }
    return EntryStatus::ready;
}

// Judges what the item `item` at the name leads to: one of the files to keep, a folder (also
// through a link to a folder below the output folder), or something that may be replaced
// (ready). What a link leads to is looked at through it; anything else is what it leads to.
static EntryStatus judge_what_it_leads_to(int folder, const char* leaf, const struct stat& item,
                                          const EntryPlace& place, const FileIdentity* keep,
                                          std::size_t count, std::size_t* kept) {
    struct stat target = item;
    const bool reached = !S_ISLNK(item.st_mode) || fstatat(folder, leaf, &target, 0) == 0;
    // A link that leads nowhere is replaced as any link is; a look that memory ran out for is no
    // answer: the name may lead to a folder below, or to one of the files to keep.
    if (!reached && errno == ENOMEM) {
        return EntryStatus::failed;
    }
    if (reached) {
        const std::size_t found = find_identity(identity_of(target), keep, count);
        if (found < count) {
            return kept_file_at(found, kept);
        }
    }
    bool folder_there = S_ISDIR(item.st_mode);
    if (S_ISLNK(item.st_mode) && reached && S_ISDIR(target.st_mode)) {
        const int below = link_to_folder_below(place.root, place.path);
        if (below < 0) {
            return EntryStatus::failed;
        }
        folder_there = below == 1;
    }
    if (folder_there) {
        errno = EISDIR;
        return EntryStatus::failed;
    }
    return EntryStatus::ready;
}

// Opens the regular file of one name `item` at the name for reading and writing, which changes
// nothing: whether it holds the entry's bytes already is read through it (file->current), and
// one that the user may not write is refused. One the user may write but not read, and a
// program that runs (which takes no writer), are replaced unread: the rename leaves a running
// program the file it runs. Returns 0, or -1 with errno set.
static int open_current(int folder, const char* leaf, const struct stat& item, EntryFile* file) {
    int current = openat(folder, leaf, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (current < 0 && errno == EACCES) {
        current = openat(folder, leaf, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (current >= 0) {
            close(current);
            current = -2;
        }
    }
    if (current == -1 && errno == ETXTBSY) {
        current = -2;
    }
    if (current == -1) {
        return -1;
    }
    if (current < 0) {
        return 0;
    }
    struct stat opened {};
    if (fstat(current, &opened) != 0) {
        close_keeping_errno(current);
        return -1; // not known to have changed: left as it is
    }
    if (S_ISREG(opened.st_mode) && opened.st_nlink == 1 &&
        same_file(identity_of(opened), identity_of(item))) {
        file->current = current;
        file->current_size = static_cast<std::uint64_t>(opened.st_size);
    } else {
        close(current); // it changed since it was examined: replace whatever it is now
    }
    return 0;
}

// Something stands at the entry's name already. A regular file with no other name is opened for
// reading; it, and anything else that is not a folder, nor a link to a folder below the output
// folder, may be replaced by a new file beside it, so that the new file never writes through
// it: a link would lead elsewhere, a FIFO would block, a device would take the bytes, and a file
// with other names would change under them too.
EntryStatus reuse_or_replace(int folder, const char* leaf, const EntryPlace& place,
                             const FileIdentity* keep, std::size_t count, int* fd,
                             std::size_t* kept, EntryFile* file) {
    struct stat item {};
    if (fstatat(folder, leaf, &item, AT_SYMLINK_NOFOLLOW) != 0) {
        return EntryStatus::failed;
    }
    if (const EntryStatus named = judge_by_names(place, keep, count, kept);
        named != EntryStatus::ready) {
        return named;
    }
    if (const EntryStatus led =
            judge_what_it_leads_to(folder, leaf, item, place, keep, count, kept);
        led != EntryStatus::ready) {
        return led;
    }
    file->existed = true;
    file->identity = identity_of(item);
    file->recent = may_be_unidentified(item);
    if (S_ISREG(item.st_mode) && item.st_nlink == 1 &&
        open_current(folder, leaf, item, file) != 0) {
        return EntryStatus::failed;
    }
    if (note_replacement(folder, leaf, item) != 0) {
        if (file->current >= 0) {
            close_keeping_errno(file->current);
            file->current = -1;
        }
        return EntryStatus::failed;
    }
    *fd = -1;
    return EntryStatus::ready;
}
