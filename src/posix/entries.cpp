// System services on Linux and other POSIX systems.
#include "platform.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

const char PATH_SEPARATOR = '/';
const bool NAMES_LOSE_TRAILING_DOTS = false;

// Folders are opened only to reach what lies in them; on Linux that needs no right to list them.
#ifdef O_PATH
static const int FOLDER_ACCESS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
static const int FOLDER_ACCESS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// ---- Helpers ----------------------------------------------------------------------------------

static FileIdentity identity_of(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// Closes a descriptor, keeping errno as it was: the report of a failure before it.
static void close_keeping_errno(int fd) {
    const int saved = errno;
    close(fd);
    errno = saved;
}

// A binary stream on an open descriptor; the descriptor is closed when that fails.
static std::FILE* stream_on(int fd, const char* mode) {
    std::FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) {
        close_keeping_errno(fd);
    }
    return stream;
}

// ---- The process ------------------------------------------------------------------------------

int guard_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lower descriptors are open, so the null device lands on this one.
        const int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (opened != fd) {
            return -1;
        }
    }
    return 0;
}

std::vector<std::string> command_arguments(int argc, char** argv, std::string* /*ambiguous*/) {
    return {argv + (argc > 0 ? 1 : 0), argv + argc};
}

// ---- Names ------------------------------------------------------------------------------------

std::string console_name(const char* native) {
    return native;
}

bool archive_name(const char* native, std::string* stored) {
    *stored = native;
    return true;
}

bool valid_in_code_page(const char* /*name*/, std::size_t /*length*/, unsigned /*code_page*/) {
    return true;
}

int change_folder(const char* path) {
    return chdir(path);
}

int compare_nocase(const char* left, const char* right) {
    return strcasecmp(left, right);
}

// ---- Files ------------------------------------------------------------------------------------

static void describe(const struct stat& status, FileInfo* info) {
    info->identity = identity_of(status);
    info->regular = S_ISREG(status.st_mode);
    info->folder = S_ISDIR(status.st_mode);
    info->size = info->regular ? static_cast<std::uint64_t>(status.st_size) : 0;
}

int stream_info(std::FILE* stream, FileInfo* info) {
    struct stat status {};
    if (fstat(fileno(stream), &status) != 0) {
        return -1;
    }
    describe(status, info);
    return 0;
}

int open_input_file(const char* path, FileInfo* info) {
    // O_NONBLOCK makes the open of a FIFO return at once, writer or not; a regular file reads
    // the same with it.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        close_keeping_errno(fd);
        return -1;
    }
    describe(status, info);
    return fd;
}

std::FILE* open_input_stream(const char* path, FileInfo* info) {
    const int fd = open_input_file(path, info);
    if (fd < 0) {
        return nullptr;
    }
    if (info->folder) {
        close(fd);
        errno = EISDIR; // it opens, but it is no file to read
        return nullptr;
    }
    // Anything but a regular file gets its waiting reads back.
    if (!info->regular && fcntl(fd, F_SETFL, 0) != 0) {
        close_keeping_errno(fd);
        return nullptr;
    }
    return stream_on(fd, "rb");
}

std::int64_t read_input(int file, char* buffer, std::size_t count) {
    ssize_t got = 0;
    do {
        got = read(file, buffer, count);
    } while (got < 0 && errno == EINTR);
    return got;
}

void close_input(int file) {
    close(file);
}

std::FILE* create_new_file(const char* path) {
    return std::fopen(path, "wbxe"); // glibc: x is O_EXCL, e is O_CLOEXEC
}

int read_byte(std::FILE* stream) {
    return getc_unlocked(stream);
}

// The data file is read only through its descriptor (read_at, kernel_copy), so its position is
// the descriptor's alone.
int seek_to(std::FILE* stream, std::uint64_t position) {
    return lseek(fileno(stream), static_cast<off_t>(position), SEEK_SET) < 0 ? -1 : 0;
}

std::int64_t read_at(std::FILE* stream, std::uint64_t position, char* buffer, std::size_t count) {
    ssize_t got = 0;
    do {
        got = pread(fileno(stream), buffer, count, static_cast<off_t>(position));
    } while (got < 0 && errno == EINTR);
    return got;
}

bool kernel_copy_allowed = true;

#ifdef __linux__
static std::uint64_t copy_range(int in, std::uint64_t* from_position, int out,
                                std::uint64_t count) {
    if (!kernel_copy_allowed) {
        return 0;
    }
    std::uint64_t moved = 0;
    while (moved < count) {
        const std::uint64_t left = count - moved;
        const std::size_t step = left < (1U << 30U) ? static_cast<std::size_t>(left) : 1U << 30U;
        off_t offset = from_position != nullptr ? static_cast<off_t>(*from_position) : 0;
        const ssize_t done = copy_file_range(in, from_position != nullptr ? &offset : nullptr, out,
                                             nullptr, step, 0);
        if (done <= 0) {
            break; // ended, not supported here, or failed: ordinary reads will tell
        }
        moved += static_cast<std::uint64_t>(done);
        if (from_position != nullptr) {
            *from_position += static_cast<std::uint64_t>(done);
        }
    }
    return moved;
}
#else
static std::uint64_t copy_range(int, std::uint64_t*, int, std::uint64_t) {
    return 0;
}
#endif

std::uint64_t kernel_copy(std::FILE* from, std::uint64_t* from_position, std::FILE* to,
                          std::uint64_t count) {
    return copy_range(fileno(from), from_position, fileno(to), count);
}

std::uint64_t kernel_copy_input(int file, std::FILE* to, std::uint64_t count) {
    return copy_range(file, nullptr, fileno(to), count);
}

// ---- Entries below the output folder ----------------------------------------------------------

bool kernel_resolve_allowed = true;

// Opens `path` as a folder below `root` in one call, the kernel refusing (EXDEV) any step that
// leads out of it: "..", an absolute symbolic link, or a relative one that climbs out. Linux 5.6
// and later; elsewhere it fails with ENOSYS or EINVAL.
#if defined(__linux__) && defined(SYS_openat2)
static int open_beneath_in_kernel(int root, const char* path) {
    open_how how{};
    how.flags = FOLDER_ACCESS;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        const long fd = syscall(SYS_openat2, root, path, &how, sizeof how);
        if (fd >= 0) {
            return static_cast<int>(fd);
        }
        // EAGAIN: a rename during the walk kept the kernel from proving that ".." stayed below.
        // It may go on for as long as renames do; after a few tries the caller walks instead.
        if (errno != EAGAIN || attempt == 8) {
            return -1;
        }
    }
}
#else
static int open_beneath_in_kernel(int, const char*) {
    errno = ENOSYS;
    return -1;
}
#endif

// The same, one component at a time: each is opened without following it, and a symbolic link
// met on the way is read and its target walked in its place, still below `root`. However deep the
// path, at most two descriptors are open at once: the folder reached, and the next one as it is
// opened. A ".." is taken by walking down again from `root` to the folder above, by the names
// that were walked, each opened without following it as before; so a folder renamed meanwhile
// can never lead the walk above `root`, as opening ".." itself could.
static int walk_beneath(int root, const std::string& path) {
    std::vector<std::string> pending;
    const auto push_components = [&pending](const std::string& text) {
        // Pushed last first, so that the back of `pending` is always the next component.
        std::size_t end = text.size();
        while (end > 0) {
            const std::size_t slash = text.rfind('/', end - 1);
            const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
            pending.emplace_back(text, start, end - start);
            if (slash == std::string::npos) {
                break;
            }
            end = slash;
        }
    };
    std::vector<std::string> walked; // the folders from root down to the one reached
    int reached = -1;                // its descriptor; -1 while it is root itself
    const auto here = [&] { return reached < 0 ? root : reached; };
    const auto move_to = [&](int fd) {
        if (reached >= 0) {
            close(reached);
        }
        reached = fd;
    };
    const auto give_up = [&](int error) {
        move_to(-1);
        errno = error;
        return -1;
    };
    push_components(path);
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            if (walked.empty()) {
                return give_up(EXDEV);
            }
            walked.pop_back();
            move_to(-1);
            for (const std::string& step : walked) {
                const int fd = openat(here(), step.c_str(), FOLDER_ACCESS | O_NOFOLLOW);
                if (fd < 0) {
                    return give_up(errno);
                }
                move_to(fd);
            }
            continue;
        }
        const int fd = openat(here(), name.c_str(), FOLDER_ACCESS | O_NOFOLLOW);
        if (fd >= 0) {
            move_to(fd);
            walked.push_back(name);
            continue;
        }
        const int error = errno;
        char target[PATH_MAX];
        const ssize_t length = readlinkat(here(), name.c_str(), target, sizeof target);
        if (length < 0) {
            return give_up(error); // not a link: the open's own reason
        }
        if (static_cast<std::size_t>(length) == sizeof target) {
            return give_up(ENAMETOOLONG);
        }
        if (++links > 40) {
            return give_up(ELOOP);
        }
        if (length == 0 || target[0] == '/') {
            return give_up(length == 0 ? ENOENT : EXDEV);
        }
        push_components(std::string(target, static_cast<std::size_t>(length)));
    }
    return reached >= 0 ? reached : fcntl(root, F_DUPFD_CLOEXEC, 0);
}

// Whether the kernel resolves paths below a folder here; the first answer that says it cannot
// (an old kernel, or a sandbox that refuses the call) hands every path of the run to the walk.
static bool kernel_resolves = true;

static int open_beneath(int root, const std::string& path) {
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

// The way from the output folder down to the folder of the entry handled last, every step kept
// open: entries mostly share their folders with the one before, and those cost nothing. A step
// is one folder that was made or opened here, or several that the kernel resolved in one call.
// A folder just made here is opened only when something is made in it, so the last step alone
// may still be unopened.
struct Step {
    std::size_t end; // the length of the entry's tool path that this step reaches
    int fd;          // -1: made here, not opened yet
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
    const int fd = open(".", FOLDER_ACCESS);
    if (fd < 0) {
        return -1;
    }
    steps.push_back({0, fd});
    return 0;
}

// At most this many folders below the output folder stay open; past it the shallowest step is
// let go, which costs only the cache it was.
static const std::size_t MOST_STEPS = 32;

static void add_step(const char* tool_path, std::size_t end, int fd) {
    if (steps.size() > MOST_STEPS) {
        close(steps[1].fd);
        steps.erase(steps.begin() + 1);
    }
    steps.push_back({end, fd});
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

// Makes one folder, the component tool_path[start, end), in the last step, and makes it the last
// step. One that was there already is opened at once; a failure to make it shows there too.
static bool add_one_folder(const char* tool_path, std::size_t start, std::size_t end) {
    const int parent = last_step_fd();
    if (parent < 0) {
        return false;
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
            return false;
        }
    }
    add_step(tool_path, end, fd);
    return true;
}

static EntryStatus failure() {
    return errno == EXDEV ? EntryStatus::leaves_folder : EntryStatus::failed;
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

// One attempt of make_entry_folders.
static EntryStatus reach_entry_folder(const char* tool_path) {
    const char* leaf = std::strrchr(tool_path, '\\');
    std::size_t length = leaf == nullptr ? 0 : static_cast<std::size_t>(leaf - tool_path);
    while (length > 0 && tool_path[length - 1] == '\\') {
        --length;
    }
    // Keep the steps that lead toward this entry's folder.
    std::size_t keep = 1;
    while (keep < steps.size() && steps[keep].end <= length &&
           (steps[keep].end == length || tool_path[steps[keep].end] == '\\') &&
           reached_path.compare(0, steps[keep].end, tool_path, steps[keep].end) == 0) {
        ++keep;
    }
    drop_steps(keep);
    reached_path.resize(steps.back().end);

    // Where each component still to reach ends, below the last step kept.
    std::vector<std::size_t> ends;
    for (std::size_t i = steps.back().end; i < length; ++i) {
        if ((i + 1 == length || tool_path[i + 1] == '\\') && tool_path[i] != '\\') {
            ends.push_back(i + 1);
        }
    }
    std::size_t next = 0; // the component to reach next
    while (next < ends.size()) {
        const std::size_t from = skip_separators(tool_path, steps.back().end);
        if (ends.size() - next > 1 && !making_folders) {
            // Usually there already: one call reaches the whole way.
            const int fd = open_from_last_step(tool_path, from, length);
            if (fd >= 0) {
                add_step(tool_path, length, fd);
                return EntryStatus::ready;
            }
            if (errno != ENOENT) {
                return failure();
            }
            // Some are missing: find the deepest that is there, looking back from the end, so
            // that an entry that adds one folder to a deep path looks that path up twice, not
            // once for every folder on it. The rest must be made.
            for (std::size_t found = ends.size() - 1; found > next; --found) {
                const int there = open_from_last_step(tool_path, from, ends[found - 1]);
                if (there >= 0) {
                    add_step(tool_path, ends[found - 1], there);
                    next = found;
                    break;
                }
                if (errno != ENOENT) {
                    return failure();
                }
            }
            making_folders = true;
            continue;
        }
        if (!add_one_folder(tool_path, from, ends[next])) {
            return failure();
        }
        ++next;
    }
    return EntryStatus::ready;
}

// Tried again while letting kept folders go mends a lack of descriptors.
EntryStatus make_entry_folders(const char* tool_path) {
    EntryStatus status = reach_entry_folder(tool_path);
    while (out_of_descriptors(status)) {
        status = reach_entry_folder(tool_path);
    }
    return status;
}

// Something stands at the entry's name already. A regular file with no other name is opened and
// emptied; anything else that is not a folder is removed, so that the new file never writes
// through it: a link would lead elsewhere, a FIFO would block, a device would take the bytes, and
// a file with other names would change under them too.
static EntryStatus reuse_or_replace(int folder, const char* leaf, const FileIdentity* keep,
                                    std::size_t count, int* fd, std::size_t* kept,
                                    EntryFile* file) {
    struct stat item {};
    if (fstatat(folder, leaf, &item, AT_SYMLINK_NOFOLLOW) != 0) {
        return EntryStatus::failed;
    }
    struct stat target {};
    if (fstatat(folder, leaf, &target, 0) == 0) {
        const std::size_t found = find_identity(identity_of(target), keep, count);
        if (found < count) {
            if (kept != nullptr) {
                *kept = found;
            }
            return EntryStatus::kept_file;
        }
    }
    if (S_ISDIR(item.st_mode)) {
        errno = EISDIR;
        return EntryStatus::failed;
    }
    if (S_ISREG(item.st_mode) && item.st_nlink == 1) {
        *fd = openat(folder, leaf, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (*fd < 0) {
            return EntryStatus::failed;
        }
        struct stat opened {};
        if (fstat(*fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_nlink == 1 &&
            same_file(identity_of(opened), identity_of(item))) {
            if (fcntl(*fd, F_SETFL, 0) != 0) {
                close_keeping_errno(*fd);
                return EntryStatus::failed;
            }
            file->existed = true;
            file->identity = identity_of(opened);
            return EntryStatus::ready;
        }
        close(*fd); // it changed since it was examined: replace whatever it is now
    }
    if (unlinkat(folder, leaf, 0) != 0) {
        return EntryStatus::failed;
    }
    *fd = openat(folder, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return *fd < 0 ? EntryStatus::failed : EntryStatus::ready;
}

// Creates the file `leaf` in the folder that make_entry_folders made ready, into *fd.
static EntryStatus create_in_last_step(const char* leaf, const FileIdentity* keep,
                                       std::size_t count, int* fd, std::size_t* kept,
                                       EntryFile* file) {
    const int folder = last_step_fd();
    if (folder < 0) {
        return EntryStatus::failed;
    }
    // The usual case: nothing is there yet.
    *fd = openat(folder, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (*fd >= 0) {
        return EntryStatus::ready;
    }
    if (errno != EEXIST) {
        return EntryStatus::failed;
    }
    return reuse_or_replace(folder, leaf, keep, count, fd, kept, file);
}

EntryStatus create_entry_file(const char* tool_path, const FileIdentity* keep, std::size_t count,
                              EntryFile* file, std::size_t* kept) {
    const char* separator = std::strrchr(tool_path, '\\');
    const char* leaf = separator == nullptr ? tool_path : separator + 1;
    if (*leaf == '\0') {
        errno = *tool_path == '\0' ? ENOENT : EISDIR; // no name, or the name of a folder
        return EntryStatus::failed;
    }
    int fd = -1;
    file->existed = false;
    EntryStatus status = create_in_last_step(leaf, keep, count, &fd, kept, file);
    while (out_of_descriptors(status)) {
        status = create_in_last_step(leaf, keep, count, &fd, kept, file);
    }
    if (status != EntryStatus::ready) {
        return status;
    }
    // A file that was there already came with its identity; a new one is asked for it only if
    // an entry finds a file there later (entry_identity).
    file->stream = stream_on(fd, "wb");
    return file->stream == nullptr ? EntryStatus::failed : EntryStatus::ready;
}

int entry_identity(const char* tool_path, FileIdentity* identity) {
    struct stat status {};
    if (fstatat(output_folder(), native_folders(tool_path, 0, std::strlen(tool_path)).c_str(),
                &status, 0) != 0) {
        return -1;
    }
    *identity = identity_of(status);
    return 0;
}

int empty_entry_file(std::FILE* stream) {
    return ftruncate(fileno(stream), 0);
}

// ---- Folder enumeration -----------------------------------------------------------------------

struct ListedItem {
    std::string name;
    ItemKind kind;
    std::uint64_t size;
    FileIdentity identity;
};

// Examines an item through its name in the open folder, following symbolic links.
static ListedItem examine(int folder_fd, const char* name) {
    ListedItem item{name, ItemKind::file, 0, {0, 0}};
    struct stat status {};
    if (fstatat(folder_fd, name, &status, 0) != 0) {
        return item; // opening it will report what is wrong
    }
    if (S_ISDIR(status.st_mode)) {
        item.kind = ItemKind::folder;
    } else if (!S_ISREG(status.st_mode)) {
        item.kind = ItemKind::other;
    }
    item.size = static_cast<std::uint64_t>(status.st_size);
    item.identity = identity_of(status);
    return item;
}

int for_each_item(const std::string& path, int* /*find_mode*/,
                  const std::function<void(const FolderItem&)>& handle) {
    DIR* folder = opendir(path.c_str());
    if (folder == nullptr) {
        return -1;
    }
    // The whole folder is read and closed before any item is handled, so a deep tree never
    // holds more than one folder open.
    std::vector<ListedItem> items;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(folder);
        if (entry == nullptr) {
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
            items.push_back(examine(dirfd(folder), name));
        }
    }
    const int read_error = errno;
    closedir(folder);
    if (read_error != 0) {
        errno = read_error;
        return -1;
    }
    std::sort(items.begin(), items.end(), [](const ListedItem& left, const ListedItem& right) {
        return compare_names_ntfs(left.name.c_str(), right.name.c_str()) < 0;
    });
    for (const ListedItem& item : items) {
        handle({item.name.c_str(), item.kind, item.size, item.identity});
    }
    return 0;
}
