// Which files at entries' names this run may have made, told by their times, so that a new
// file's identity need not be asked as it is made.
//
// A later entry may land on a file that an earlier one made, under another path; what tells is
// the file's identity. Asking it costs a call for every new file, and most runs never need it.
// A local file system stamps each file it makes, and each change, with this system's clock: a
// file that stands at an entry's name with a change time from before this run made its first
// such file cannot be one of them, and only a file as new as they are makes the identities of
// the files made in its folder worth asking (identify_earlier_file).
#include "internal.hpp"

#include <algorithm>
#include <cstdint>
#include <ctime>

#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>

// File systems of the kernel whose change times come from this system's clock, at every
// change. A FUSE or network file system takes them from a server or a program, whose clock may
// lag; those are left out, and their files are identified as they are made.
int new_files_stamped(const struct statfs& system) {
    constexpr long XFS_MAGIC = 0x58465342;
    const auto type = static_cast<long>(system.f_type);
    return type == EXT4_SUPER_MAGIC || type == XFS_MAGIC || type == BTRFS_SUPER_MAGIC ||
                   type == TMPFS_MAGIC
               ? 1
               : 0;
}
#endif

// A second: coarser time stamps (whole seconds), and the clock set back by less than half of it,
// which its steady partner cannot tell from the jitter of two readings.
static const std::int64_t SLACK = 1000000000;

static const std::int64_t NEVER = INT64_MAX;
static std::int64_t earliest_made = NEVER; // the clock before the first file left unidentified
static std::int64_t first_lead = 0;        // the wall clock's lead over the steady one then
static bool clock_set_back = false;        // since then
static std::int64_t wall_before_make = 0;  // the clocks before the latest new file was made
static std::int64_t lead_before_make = 0;

static std::int64_t nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Reads the wall clock, and its lead over the steady clock, which only ever goes forward: the
// lead shrinks only when the wall clock is set back. The coarse clocks are the ones that file
// systems stamp with, and are read without a system call.
static std::int64_t read_clocks(std::int64_t* lead) {
    struct timespec wall {};
    struct timespec steady {};
    clock_gettime(CLOCK_REALTIME_COARSE, &wall);
    clock_gettime(CLOCK_MONOTONIC_COARSE, &steady);
    *lead = nanoseconds(wall) - nanoseconds(steady);
    return nanoseconds(wall);
}

static void watch_lead(std::int64_t lead) {
    if (lead < first_lead - SLACK / 2) {
        clock_set_back = true;
    }
}

void forget_making_times() {
    earliest_made = NEVER;
    clock_set_back = false;
}

void note_making_time() {
    wall_before_make = read_clocks(&lead_before_make);
}

void note_unidentified_file() {
    if (earliest_made == NEVER) {
        first_lead = lead_before_make;
    }
    watch_lead(lead_before_make);
    earliest_made = std::min(earliest_made, wall_before_make);
}

bool may_be_unidentified(const struct stat& item) {
    if (earliest_made == NEVER) {
        return false;
    }
    std::int64_t lead = 0;
    read_clocks(&lead);
    watch_lead(lead);
    return clock_set_back || nanoseconds(item.st_ctim) >= earliest_made - SLACK;
}
