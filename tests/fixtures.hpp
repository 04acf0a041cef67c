// Fixtures shared by every test: scratch folders, files and archive bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// A fresh empty folder, removed with everything in it when the object goes.
struct ScratchFolder {
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    fs::path path;
};

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& bytes);

// Every file and folder below `root`, as sorted generic relative paths; folders end in '/'.
std::vector<std::string> tree_listing(const fs::path& root);

// One table entry as it is stored: the raw offset field, the size field and the name's bytes
// (the name field is the name, a zero byte and zero fill to a multiple of 4).
struct RawEntry {
    std::uint32_t offset;
    std::uint32_t size;
    std::string name;
};

std::string le32(std::uint32_t value);
std::string name_field(const std::string& name);
// A header file's bytes: the entries, then the end marker unless `end_marker` is false.
std::string header_bytes(const std::vector<RawEntry>& entries, bool end_marker = true);

inline const std::string TABLE_HEAD =
    "\n offset    length    filename\n ============================\n";
