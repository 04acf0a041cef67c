/*
 * Forks a child for each run and brings its exit status and coverage back to the fuzzing process.
 * prepare_child_runs must come before the first fork, so that parent and child share one mapping.
 * The child copies its counters there on both ways out, after body returns or from the exit
 * handler. The parent then moves them into its own counters and judges how the child ended.
 */
#include "fuzz_child.hpp"

#include "fuzz_support.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

// The compiler's coverage counters (coverage_counters.cpp).
std::uint8_t* coverage_counters(std::size_t* count);

extern "C" {
// Child processes report a sanitizer finding by aborting, which the parent sees as a signal.
const char* __asan_default_options() {
    // Without abort_on_error a finding would end in an ordinary exit status, which could pass for
    // the tool's own failure.
    return "abort_on_error=1:detect_leaks=0";
}
const char* __ubsan_default_options() {
    // UBSan by default prints a finding and continues; halt_on_error makes the first one end the
    // run.
    return "abort_on_error=1:halt_on_error=1:print_stacktrace=1";
}
}

static std::uint8_t* counters = nullptr;
static std::uint8_t* shared_counters = nullptr;
static std::size_t counter_count = 0;

void prepare_child_runs() {
    counters = coverage_counters(&counter_count);
    if (counter_count > 0) {
        // MAP_SHARED keeps the pages common across fork; with a private mapping the child's writes
        // would never reach the parent. With a count of zero nothing is mapped, and the later
        // copies are skipped.
        void* memory =
            mmap(nullptr, counter_count, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            broken("no shared memory for the coverage counters");
        }
        shared_counters = static_cast<std::uint8_t*>(memory);
    }
}

static void hand_back_coverage() {
    if (counter_count > 0) {
        std::memcpy(shared_counters, counters, counter_count);
    }
}

// Reached only through the tool's exit() after a failure; a success ends with _exit(0) below.
static void end_failed_run() {
    // _exit does not flush stdio buffers, so output still held there would be lost.
    std::fflush(nullptr);
    hand_back_coverage();
    _exit(1);
}

[[noreturn]] static void child(const fs::path& folder, const fs::path& out, const fs::path& err,
                               const std::function<void()>& body) {
    // Both files are opened before the chdir below, so relative paths are taken from the parent's
    // working folder.
    const int out_fd =
        open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out_fd < 0 || err_fd < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) {
        _exit(2);
    }
    close(out_fd);
    close(err_fd);
    // Handlers run in reverse order of registration, so this one comes before those inherited from
    // the parent, and its _exit keeps them from running. Whatever code the tool passes to exit(),
    // the status becomes 1.
    std::atexit(end_failed_run);
    if (chdir(folder.c_str()) != 0) {
        // Status 2 marks a failed setup, which the parent reports instead of returning.
        _exit(2);
    }
    body();
    std::fflush(nullptr);
    hand_back_coverage();
    _exit(0);
}

int run_in_child(const fs::path& folder, const fs::path& out, const fs::path& err,
                 const std::function<void()>& body) {
    const pid_t pid = fork();
    if (pid < 0) {
        broken("cannot fork");
    }
    if (pid == 0) {
        child(folder, out, err, body);
    }
    int status = 0;
    pid_t waited = -1;
    do {
        waited = waitpid(pid, &status, 0); // the fuzzer's own timer may interrupt the wait
    } while (waited < 0 && errno == EINTR);
    if (waited != pid) {
        broken("cannot wait for the child");
    }
    if (counter_count > 0) {
        // The child began with a copy of the parent's counters, so overwriting keeps what was
        // counted before the fork. Clearing the shared copy stops a child that dies before handing
        // back from passing off the previous run's coverage as its own.
        std::memcpy(counters, shared_counters, counter_count);
        std::memset(shared_counters, 0, counter_count);
    }
    if (WIFSIGNALED(status)) {
        std::ifstream in(err, std::ios::binary);
        const std::string report{std::istreambuf_iterator<char>(in),
                                 std::istreambuf_iterator<char>()};
        // The child's error stream went to a file, so its report is repeated here before the run
        // is declared broken.
        std::fprintf(stderr, "%s", report.c_str());
        broken("the run ended by signal " + std::to_string(WTERMSIG(status)));
    }
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1)) {
        broken("the run ended with status " + std::to_string(WEXITSTATUS(status)));
    }
    return WEXITSTATUS(status);
}
