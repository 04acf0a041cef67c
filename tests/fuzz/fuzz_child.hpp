// Running one input of the tool in a child process, with the coverage it reached handed back.
//
// The tool ends its run with exit() on every failure, so each run happens in a child process.
// The child copies its coverage counters into shared memory before it ends, which keeps the
// fuzzer guided as if the run had been in-process.
#pragma once

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

// Sets up the shared counters; called once, from LLVMFuzzerInitialize.
void prepare_child_runs();

// Runs `body` in a child process with standard output going to `out` (the null device when it is
// empty) and standard error to `err`, in the working folder `folder`. Returns the child's exit
// status, 0 or 1; a signal or any other status is a finding, reported with what the child wrote
// to `err`.
int run_in_child(const fs::path& folder, const fs::path& out, const fs::path& err,
                 const std::function<void()>& body);
