// Where a file system's identities cannot be trusted, whether an entry's path reaches what stands
// at it by that thing's own names.
//
// Two paths of one file are told apart by the file's identity (device and inode number). A FUSE
// file system may give every name its own inode number, and one that folds case (exfat-fuse) then
// shows "A.txt" and "a.txt" as two files where they are one. There the identity proves nothing,
// so a path must name what it reaches exactly: each of its components must stand in its folder's
// listing byte for byte, and none may be a link, whose text the file system could fold too.
#include "internal.hpp"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>

// FUSE file systems, and CIFS mounts, whose inode numbers the client may make up itself
// (noserverino, which statfs does not tell), and whose servers often fold case.
static int untrusted_type(const struct statfs& system) {
    constexpr long CIFS_MAGIC = 0xFF534D42;
    constexpr long SMB2_MAGIC = 0xFE534D42;
    const auto type = static_cast<long>(system.f_type);
    return type == FUSE_SUPER_MAGIC || type == CIFS_MAGIC || type == SMB2_MAGIC ? 1 : 0;
}

int identities_untrusted(int fd, int* stamped) {
    struct statfs system {};
    if (fstatfs(fd, &system) != 0) {
        return -1;
    }
    if (stamped != nullptr) {
        *stamped = new_files_stamped(system);
    }
    return untrusted_type(system);
}

int identities_untrusted_at(const char* path) {
    struct statfs system {};
    return statfs(path, &system) != 0 ? -1 : untrusted_type(system);
}
#else
int identities_untrusted(int /*fd*/, int* stamped) {
    if (stamped != nullptr) {
        *stamped = 0;
    }
    return 0;
}

int identities_untrusted_at(const char* /*path*/) {
    return 0;
}
#endif

// The next character of a UTF-8 name at *at, as a code point, folded to upper case as a file
// system that folds case does (exFAT folds by Unicode's upper case); *at moves past it. A byte
// that begins no character is a character of its own, above every code point.
static std::uint32_t next_folded(const unsigned char** at) {
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    const unsigned char* text = *at;
    std::uint32_t code = text[0];
    std::size_t length = 1;
    if (code >= 0xC2 && code <= 0xF4) {
        length = code >= 0xF0 ? 4 : code >= 0xE0 ? 3 : 2;
        code &= 0x3FU >> (length - 1);
        for (std::size_t i = 1; i < length; ++i) {
            if ((text[i] & 0xC0U) != 0x80U) {
                length = 1;
                break;
            }
            code = (code << 6) | (text[i] & 0x3FU);
        }
        if (length == 1) {
            code = 0x110000U + text[0];
        }
    } else if (code >= 0x80) {
        code = 0x110000U + code;
    }
    *at += length;
    if (code < 0x80) {
        return code >= 'a' && code <= 'z' ? code - 'a' + 'A' : code;
    }
    if (code < 0x110000U && unicode != static_cast<locale_t>(0)) {
        return static_cast<std::uint32_t>(towupper_l(static_cast<wint_t>(code), unicode));
    }
    return code;
}

// Whether two names are one but for case, as such a file system folds it.
static bool same_but_case(const char* left, const char* right) {
    const auto* l = reinterpret_cast<const unsigned char*>(left);
    const auto* r = reinterpret_cast<const unsigned char*>(right);
    while (*l != '\0' && *r != '\0') {
        if (next_folded(&l) != next_folded(&r)) {
            return false;
        }
    }
    return *l == *r;
}

// The components of `path`, a path in the system's form, without the empty ones and ".".
static std::vector<std::string> components_of(const std::string& path) {
    std::vector<std::string> components;
    for (std::size_t start = 0; start < path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > start && path.compare(start, end - start, ".") != 0) {
            components.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return components;
}

// Hands each name that the open folder `folder` lists to `take`, until it returns true, through
// a listing of its own. Returns 0, or -1 with errno set where the listing fails; errno is kept
// as `take` left it otherwise.
static int list_names(int folder, const std::function<bool(const char*)>& take) {
    const int listing_fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listing_fd < 0 ? nullptr : fdopendir(listing_fd);
    if (listing == nullptr) {
        if (listing_fd >= 0) {
            close_keeping_errno(listing_fd);
        }
        return -1;
    }
    int listed = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(listing);
        if (entry == nullptr) {
            listed = errno == 0 ? 0 : -1;
            break;
        }
        if (take(entry->d_name)) {
            break;
        }
    }
    const int saved = errno;
    closedir(listing);
    errno = saved;
    return listed;
}

// The name under which the open folder `folder` lists what `name` reaches there: `name` itself
// where it stands so, else the one name listed that differs from it in case alone, into
// *listed. Returns 1, 0 where no such name is listed or several are, or -1 with errno
// set.
static int listed_name(int folder, const std::string& name, std::string* listed) {
    bool exact = false;
    int folded = 0;
    const int status = list_names(folder, [&](const char* entry) {
        if (name == entry) {
            *listed = name;
            exact = true;
            return true;
        }
        if (same_but_case(name.c_str(), entry)) {
            *listed = entry;
            ++folded;
        }
        return false;
    });
    if (status != 0) {
        return -1;
    }
    return exact || folded == 1 ? 1 : 0;
}

// Walks the path `typed_path` from the root, as the user typed it or the system tells it, by the
// names each folder lists, and opens its last component in its folder with `flags` (a relative
// path starts from the working folder as the system names that, which may be folded too).
// Returns the descriptor, -2 where a component matches no listed name, or several but for
// case, or -1 with errno set.
static int open_as_listed(const std::string& typed_path, int flags) {
    std::string path = typed_path;
    if (path.empty() || path[0] != '/') {
        char here[PATH_MAX];
        if (getcwd(here, sizeof here) == nullptr) {
            return -1;
        }
        path = std::string(here) + "/" + path;
    }
    int folder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string name = ".";
    for (const std::string& typed : components_of(path)) {
        if (folder < 0) {
            break;
        }
        // The component before this one is a folder of the way: it is entered.
        if (name != ".") {
            const int next = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close_keeping_errno(folder);
            folder = next;
            if (folder < 0) {
                return -1;
            }
        }
        name = typed;
        if (typed != "..") {
            const int listed = listed_name(folder, typed, &name);
            if (listed != 1) {
                close_keeping_errno(folder);
                return listed == 0 ? -2 : -1;
            }
        }
    }
    if (folder < 0) {
        return -1;
    }
    const int fd = openat(folder, name.c_str(), flags | O_CLOEXEC);
    close_keeping_errno(folder);
    return fd;
}

int listed_identity(const std::string& path, FileIdentity* identity) {
#ifdef O_PATH
    const int fd = open_as_listed(path, O_PATH);
#else
    const int fd = open_as_listed(path, O_RDONLY | O_NONBLOCK);
#endif
    struct stat status {};
    if (fd == -1 || (fd >= 0 && fstat(fd, &status) != 0)) {
        if (fd >= 0) {
            close_keeping_errno(fd);
        }
        return -1;
    }
    if (fd < 0) {
        return 0;
    }
    close(fd);
    *identity = identity_of(status);
    return 1;
}

int enter_as_listed() {
    const int fd = open_as_listed(".", O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return fd == -2 ? 0 : -1;
    }
    const int entered = fchdir(fd);
    close_keeping_errno(fd);
    return entered == 0 ? 1 : -1;
}

// Whether `name` stands in the open folder `folder` under exactly that name, and is no link.
// Returns 1, 0, or -1 with errno set.
static int stands_as_named(int folder, const std::string& name) {
    int found = 0;
    const int status = list_names(folder, [&](const char* entry) {
        if (name != entry) {
            return false;
        }
        struct stat item {};
        found = fstatat(folder, entry, &item, AT_SYMLINK_NOFOLLOW) == 0
                    ? (S_ISLNK(item.st_mode) ? 0 : 1)
                    : -1;
        return true;
    });
    return status != 0 ? -1 : found;
}

int reached_by_own_names(int root, const std::string& path) {
    const std::vector<std::string> names = components_of(path);
    int folder = openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return -1;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const int stands = stands_as_named(folder, names[i]);
        if (stands != 1 || i + 1 == names.size()) {
            close_keeping_errno(folder);
            return stands;
        }
        const int next =
            openat(folder, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close_keeping_errno(folder);
        if (next < 0) {
            return -1;
        }
        folder = next;
    }
    close(folder);
    return 1; // no component at all: nothing was reached by a name
}
