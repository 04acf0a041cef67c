// Fuzzes name cleaning alone: any name of up to 512 bytes must come out as a relative path that
// stays inside the working folder, and the folders made on the way must stay there too.
#include "beneath.hpp"
#include "fuzz_support.hpp"
#include "layout.hpp"
#include "list_extract.hpp"
#include "names.hpp"
#include "platform.hpp"

#include <cstdint>
#include <cstring>

static fs::path scratch;
static fs::path home; // the fuzzer's own working folder, for its corpus and findings

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scratch = make_watched_scratch();
    home = fs::current_path();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    char name[PATH_LIMIT + 1];
    const std::size_t length = size < PATH_LIMIT ? size : PATH_LIMIT;
    std::memcpy(name, data, length);
    name[length] = '\0';

    fs::current_path(scratch);
    if (set_output_folder() != 0) {
        broken("cannot open the scratch folder");
    }
    const char* cleaned = prepare_output_path(name);
    const std::string path = cleaned;
    (void)make_entry_folders(cleaned);
    fs::current_path(home);
    const std::string problem = check_clean_path(path);
    if (!problem.empty()) {
        broken(problem + ": " + path);
    }
    check_created_tree(scratch);
    check_nothing_above(scratch);
    empty_folder(scratch);
    return 0;
}
