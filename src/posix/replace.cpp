// Replacing what stands at an entry's name, on Linux and other POSIX systems: the entry's bytes
// go to a new file beside it, in the same folder, which takes the name in one rename once it is
// whole and closed. A copy that fails, and a run ended by SIGINT, SIGTERM or SIGHUP meanwhile,
// remove the new file and leave the old one as it was.
#include "internal.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Room for an entry's last component, which a name field of 512 bytes bounds.
constexpr std::size_t LEAF_ROOM = 1024;

// The replacement being written: its folder (a descriptor of the tool's own), the names of the
// new file and of the entry, and the permission bits the new file takes. Kept in fixed storage,
// as a signal handler reads it.
struct Replacement {
    int folder = -1;
    char made[32] = {};
    char leaf[LEAF_ROOM] = {};
    bool regular = false; // a regular file stands at the name, whose bits the new file takes
    mode_t mode = 0;
};
Replacement replacement;
// Whether `replacement.made` exists and is the tool's to remove; a handler may read it at any time.
volatile std::sig_atomic_t pending = 0;

// Removes the new file of a replacement that will not be committed, with async-signal-safe calls
// alone.
void remove_pending() {
    if (pending != 0) {
        pending = 0;
        (void)unlinkat(replacement.folder, replacement.made, 0);
    }
}

// A signal that ends the run removes the new file first, then ends it as the signal would.
void end_by_signal(int signal) {
    remove_pending();
    std::signal(signal, SIG_DFL);
    (void)raise(signal);
}

// Installs the removal for the ends of the run, once: at exit (a failure ends the run through
// exit) and at the signals that end it.
void guard_pending() {
    static bool guarded = false;
    if (guarded) {
        return;
    }
    guarded = true;
    (void)std::atexit(remove_pending);
    struct sigaction action {};
    action.sa_handler = end_by_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before {};
        // One that the tool was started ignoring stays ignored, as it would without this.
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
            (void)sigaction(signal, &action, nullptr);
        }
    }
}

// The process's file mode creation mask, asked once.
mode_t creation_mask() {
    static const mode_t mask = [] {
        const mode_t asked = umask(0);
        umask(asked);
        return asked;
    }();
    return mask;
}

} // namespace

int note_replacement(int folder, const char* leaf, const struct stat& item) {
    const std::size_t length = std::strlen(leaf);
    if (length >= sizeof replacement.leaf) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // The folder's descriptor is the entry's, kept open until the next entry's folders are
    // reached, long after the replacement is done.
    replacement.folder = folder;
    std::memcpy(replacement.leaf, leaf, length + 1);
    replacement.regular = S_ISREG(item.st_mode);
    replacement.mode = item.st_mode & 07777;
    return 0;
}

int make_replacement(EntryFile* file) {
    guard_pending();
    // What stood there is read no more: its descriptor goes before the new file takes one.
    if (file->current >= 0) {
        close(file->current);
        file->current = -1;
    }
    // A name of the tool's own that nothing else holds: one taken already is passed by.
    static unsigned counter = 0;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        std::snprintf(replacement.made, sizeof replacement.made, ".wadpair-%ld-%u",
                      static_cast<long>(getpid()), counter++);
        // Made with the old file's bits, so that the entry's bytes stay as private as the file
        // they replace; those the umask takes away are given back below.
        fd = openat(replacement.folder, replacement.made,
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    replacement.regular ? replacement.mode & 0777 : 0666);
        if (fd < 0 && errno != EEXIST) {
            return -1;
        }
    }
    if (fd < 0) {
        return -1;
    }
    pending = 1;
    struct stat made {};
    if ((replacement.regular && (replacement.mode & ~(0777 & ~creation_mask())) != 0 &&
         fchmod(fd, replacement.mode) != 0) ||
        fstat(fd, &made) != 0) {
        close_keeping_errno(fd);
        const int saved = errno;
        remove_pending();
        errno = saved;
        return -1;
    }
    file->identity = identity_of(made);
    file->stream = stream_on(fd, "wb");
    if (file->stream == nullptr) {
        const int saved = errno;
        remove_pending();
        errno = saved;
        return -1;
    }
    return 0;
}

int commit_entry_file(EntryFile* file) {
    if (file->current >= 0) {
        close(file->current);
        file->current = -1;
    }
    const bool closed = std::fclose(file->stream) == 0;
    file->stream = nullptr;
    if (pending == 0) {
        return closed ? 0 : -1;
    }
    if (!closed ||
        renameat(replacement.folder, replacement.made, replacement.folder, replacement.leaf) != 0) {
        const int saved = errno;
        remove_pending();
        errno = saved;
        return -1;
    }
    pending = 0;
    return 0;
}

void keep_current_file(EntryFile* file) {
    if (file->current >= 0) {
        close(file->current);
        file->current = -1;
    }
    remove_pending();
}
