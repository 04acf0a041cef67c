// Fuzzes the reading side on arbitrary header and data bytes: the field primitives, the unit
// detection and the table walk, listing or extracting.
//
// The tool ends its run with exit() on every failure, so each input runs in a child process.
// The child hands its coverage counters back through shared memory before it ends, which keeps
// the fuzzer guided as if the run had been in-process.
//
// Input: byte 0 picks listing or extraction (bit 0) and the unit (bits 1-3); bytes 1-2 give the
// header file's length, little-endian; the header's bytes follow, and the rest is the data file.
#include "format.hpp"
#include "fuzz_support.hpp"
#include "list_extract.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

// The compiler's coverage counters (coverage_counters.cpp).
std::uint8_t* coverage_counters(std::size_t* count);

extern "C" {
// Child processes report a sanitizer finding by aborting, which the parent sees as a signal.
const char* __asan_default_options() {
    return "abort_on_error=1:detect_leaks=0";
}
const char* __ubsan_default_options() {
    return "abort_on_error=1:halt_on_error=1:print_stacktrace=1";
}
}

static fs::path scratch;
static fs::path child_errors; // beside the watched folders, not inside them
static std::uint8_t* counters = nullptr;
static std::uint8_t* shared_counters = nullptr;
static std::size_t counter_count = 0;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scratch = make_watched_scratch();
    child_errors =
        fs::temp_directory_path() / ("wadpair-fuzz-" + std::to_string(getpid()) + ".err");
    counters = coverage_counters(&counter_count);
    if (counter_count > 0) {
        void* memory =
            mmap(nullptr, counter_count, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            broken("no shared memory for the coverage counters");
        }
        shared_counters = static_cast<std::uint8_t*>(memory);
    }
    return 0;
}

static void hand_back_coverage() {
    if (counter_count > 0) {
        std::memcpy(shared_counters, counters, counter_count);
    }
}

// Reached only through the tool's exit() after a failure; a success ends with _exit(0) below.
static void end_failed_run() {
    std::fflush(nullptr);
    hand_back_coverage();
    _exit(1);
}

static void write_bytes(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

static std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

[[noreturn]] static void run_child(bool list_only, std::int32_t seek_size) {
    // The console output is not what is checked here; the error stream is kept for a finding.
    const int quiet = open("/dev/null", O_WRONLY);
    const int errors = open(child_errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (quiet < 0 || errors < 0 || dup2(quiet, 1) < 0 || dup2(errors, 2) < 0) {
        _exit(2);
    }
    std::atexit(end_failed_run);
    if (chdir(scratch.c_str()) != 0) {
        _exit(2);
    }
    run_state.seek_size = seek_size;
    run_state.list_only = list_only;
    char header_name[] = "game.hed";
    list_or_extract(header_name, "out");
    std::fflush(nullptr);
    hand_back_coverage();
    _exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::int32_t units[8] = {2048, 1, 512, 4096, 3, 2, 65536, 2147483647};
    if (size < 3) {
        return 0;
    }
    const bool list_only = (data[0] & 1U) != 0;
    const std::int32_t seek_size = units[(data[0] >> 1U) & 7U];
    std::size_t header_size = static_cast<std::size_t>(data[1]) | static_cast<std::size_t>(data[2])
                                                                      << 8U;
    data += 3;
    size -= 3;
    header_size = header_size < size ? header_size : size;

    empty_folder(scratch);
    write_bytes(scratch / "game.hed", data, header_size);
    write_bytes(scratch / "game.wad", data + header_size, size - header_size);
    fs::create_directory(scratch / "out");

    const pid_t child = fork();
    if (child < 0) {
        broken("cannot fork");
    }
    if (child == 0) {
        run_child(list_only, seek_size);
    }
    int status = 0;
    pid_t waited = -1;
    do {
        waited = waitpid(child, &status, 0); // the fuzzer's own timer may interrupt the wait
    } while (waited < 0 && errno == EINTR);
    if (waited != child) {
        broken("cannot wait for the child");
    }
    if (counter_count > 0) {
        std::memcpy(counters, shared_counters, counter_count);
        std::memset(shared_counters, 0, counter_count);
    }
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "%s", read_bytes(child_errors).c_str());
        broken("the run ended by signal " + std::to_string(WTERMSIG(status)));
    }
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1)) {
        broken("the run ended with status " + std::to_string(WEXITSTATUS(status)));
    }

    // The archive is read, never written; nothing but the output folder may change.
    if (read_bytes(scratch / "game.hed") !=
            std::string(reinterpret_cast<const char*>(data), header_size) ||
        read_bytes(scratch / "game.wad") !=
            std::string(reinterpret_cast<const char*>(data + header_size), size - header_size)) {
        broken("the archive changed");
    }
    for (const auto& item : fs::directory_iterator(scratch)) {
        const std::string name = item.path().filename().string();
        if (name != "game.hed" && name != "game.wad" && name != "out") {
            broken("an item appeared beside the output folder: " + name);
        }
    }
    check_created_tree(scratch / "out");
    check_nothing_above(scratch);
    return 0;
}
