// Fuzzes the reading side on arbitrary header and data bytes: the field primitives, the unit
// detection and the table walk, listing or extracting.
//
// Each input runs in a child process (fuzz_child.hpp).
//
// Input: byte 0 picks listing or extraction (bit 0) and the unit (bits 1-3); bytes 1-2 give the
// header file's length, little-endian; the header's bytes follow, and the rest is the data file.
#include "fuzz_child.hpp"
#include "fuzz_support.hpp"
#include "list_extract.hpp"
#include "run.hpp"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <unistd.h>

static fs::path scratch;
static fs::path child_errors; // beside the watched folders, not inside them

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scratch = make_watched_scratch();
    child_errors =
        fs::temp_directory_path() / ("wadpair-fuzz-" + std::to_string(getpid()) + ".err");
    prepare_child_runs();
    return 0;
}

static void write_bytes(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

static std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

    // The console output is not what is checked here; the error stream is kept for a finding.
    run_in_child(scratch, {}, child_errors, [&] {
        run_state.seek_size = seek_size;
        run_state.list_only = list_only;
        char header_name[] = "game.hed";
        list_or_extract(header_name, "out");
    });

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
