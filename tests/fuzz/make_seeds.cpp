// Writes the fuzzers' seed corpus from the tests' own archive fixtures:
//   make_fuzz_seeds <folder>   (fills <folder>/read, <folder>/names and <folder>/resolve)
// The committed corpus in tests/fuzz/corpus came from this program.
#include "fixtures.hpp"

#include <cstdio>

namespace {

// An input of the reading fuzzer: mode byte, header length, header bytes, data bytes.
std::string read_input(bool list_only, unsigned unit_index, const std::string& header,
                       const std::string& data) {
    std::string input;
    input += static_cast<char>((list_only ? 1U : 0U) | unit_index << 1U);
    input += static_cast<char>(header.size() & 0xFFU);
    input += static_cast<char>((header.size() >> 8U) & 0xFFU);
    return input + header + data;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    const std::string block(2048, '\0');
    const struct {
        const char* name;
        std::string input;
    } reads[] = {
        {"empty-archive", read_input(false, 0, header_bytes({}), "")},
        {"two-entries-unit", read_input(false, 0, header_bytes({{0, 5, "\\a"}, {1, 3, "\\d\\b"}}),
                                        "hello" + block.substr(5) + "bye")},
        {"byte-offsets", read_input(false, 0, header_bytes({{0, 100, "\\a"}, {2048, 10, "\\b"}}),
                                    std::string(100, 'a') + block.substr(100) + "0123456789")},
        {"listing-folders",
         read_input(true, 2, header_bytes({{0, 1, "\\x\\y\\z"}, {1, 1, "/p/q"}}), "xy")},
        {"hostile-names", read_input(false, 1,
                                     header_bytes({{0, 1, "\\..\\..\\up"},
                                                   {1, 1, "x/../../etc\\passwd"},
                                                   {2, 1, "\\C:\\drive"},
                                                   {3, 1, "\\game.wad"}}),
                                     "abcd")},
        {"name-cut-by-end", read_input(false, 0, le32(0) + le32(1) + "\\abc", "z")},
        {"size-field-cut", read_input(false, 0, le32(0) + le32(1).substr(0, 2), "")},
        {"data-too-short", read_input(false, 0, header_bytes({{0, 9000, "\\short"}}), "abc")},
        {"full-length-name",
         read_input(true, 0, le32(0) + le32(0) + "\\" + std::string(511, 'n') + le32(0xFFFFFFFFU),
                    "")},
    };
    const struct {
        const char* name;
        std::string input;
    } names[] = {
        {"nested", "\\data\\lvl\\a.bin"},    {"mixed", "\\data\\sub/f.bin"},
        {"climb", "x/../../etc\\passwd"},    {"drive", "\\C:\\x"},
        {"dots", "/./a/.hidden\\..x\\...y"}, {"trailing", "\\dir\\"},
    };
    // Inputs of the resolving fuzzer (fuzz_resolve.cpp): the items laid out (kind, path), the
    // mode and the entries (shape, components, size), then the data.
    const struct {
        const char* name;
        std::string input;
    } resolves[] = {
        {"link-inside",
         std::string("\x02\x00\x00\x03\x04\x02\x01\x01\x02\x03\x00\x00\x02", 13) + "xyzab"},
        {"link-out", std::string("\x01\x21\x04\x00\x01\x01\x02\x03", 8) + "xyz"},
        {"loop", std::string("\x02\x57\x00\x03\x08\x00\x01\x00\x01\x03", 10) + "xyz"},
        {"hard-link", std::string("\x01\x02\x00\x00\x00\x00\x03", 7) + "xyz"},
        {"list-through-dots",
         std::string("\x02\x00\x00\x2d\x04\x01\x03\x01\x03\x01\x02\x02", 12) + "xy"},
        // b may not be searched (which counts only without privileges), and a leads to b/../c.
        {"climb-unsearchable",
         std::string("\x03\x12\x04\x00\x08\x5d\x00\x00\x01\x00\x05\x03", 12) + "xyz"},
    };
    fs::create_directories(root / "resolve");
    for (const auto& seed : resolves) {
        write_file(root / "resolve" / seed.name, seed.input);
    }
    fs::create_directories(root / "read");
    fs::create_directories(root / "names");
    for (const auto& seed : reads) {
        write_file(root / "read" / seed.name, seed.input);
    }
    for (const auto& seed : names) {
        write_file(root / "names" / seed.name, seed.input);
    }
    return 0;
}
