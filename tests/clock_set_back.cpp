// Loaded into the tool by a test in place of the C library's clock_gettime: the first reading of
// the coarse wall clock is ahead, by WADPAIR_CLOCK_AHEAD_MS milliseconds (1,500 where that is not
// set), and every one after it is right, as if the clock were set back by that much just after
// the tool first read it. That reading leaves the file that WADPAIR_CLOCK_MARK names, so that the
// test knows it was taken.
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

extern "C" int clock_gettime(clockid_t clock, struct timespec* time) {
    using Reading = int (*)(clockid_t, struct timespec*);
    static const auto real = reinterpret_cast<Reading>(dlsym(RTLD_NEXT, "clock_gettime"));
    static bool read_once = false;
    const int result = real(clock, time);
    if (result == 0 && clock == CLOCK_REALTIME_COARSE && !read_once) {
        read_once = true;
        const char* ahead = std::getenv("WADPAIR_CLOCK_AHEAD_MS");
        const long milliseconds = ahead == nullptr ? 1500 : std::atol(ahead);
        time->tv_nsec += milliseconds % 1000 * 1000000;
        time->tv_sec += milliseconds / 1000 + time->tv_nsec / 1000000000;
        time->tv_nsec %= 1000000000;
        if (const char* mark = std::getenv("WADPAIR_CLOCK_MARK"); mark != nullptr) {
            const int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    return result;
}
