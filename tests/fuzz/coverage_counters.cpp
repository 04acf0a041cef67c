// Where the compiler keeps the coverage counters that guide the fuzzer. This file is compiled
// without coverage: naming the section's bounds in an instrumented file would take them over
// from the compiler's own references.
#include <cstddef>
#include <cstdint>

extern "C" {
extern std::uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern std::uint8_t __stop___sancov_cntrs[] __attribute__((weak));
}

std::uint8_t* coverage_counters(std::size_t* count) {
    *count = static_cast<std::size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
    return __start___sancov_cntrs;
}
