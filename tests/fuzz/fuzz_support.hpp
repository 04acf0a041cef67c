// What both fuzz targets check and how they keep a scratch folder.
#pragma once

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

// Reports a broken invariant and aborts, so that the fuzzer keeps the input.
[[noreturn]] void broken(const std::string& what);

// A path as the tool's cleaning must leave it: relative, separated by backslashes only, with no
// component that is ".." and none that begins with a drive designator (a letter and a colon).
// Returns what is wrong, or an empty string.
std::string check_clean_path(const std::string& path);

// Checks every item below `root` against the same rules, with the file system's separators.
void check_created_tree(const fs::path& root);

// A scratch folder of this process, deep enough below the temporary folder that a name climbing
// out of it lands in a folder the target watches: <tmp>/wadpair-fuzz-<pid>/w1/w2/w3/scratch.
// Returns the scratch folder; the folders above it hold nothing else.
fs::path make_watched_scratch();

// Checks that the folders above the scratch folder hold nothing but the way down to it.
void check_nothing_above(const fs::path& scratch);

// Removes everything inside a folder, keeping the folder.
void empty_folder(const fs::path& folder);
