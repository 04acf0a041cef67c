// Building an archive pair from a folder tree.
#pragma once

#include "platform.hpp"
#include "run.hpp"

#include <cstdint>

// Creates the header file `header_name` (which ends in ".hed" and is turned into the data file's
// name in place) and its data file, and adds every file found below `folder`. Returns with
// run_state.file_count set; every failure ends the run.
void build_archive(char* header_name, const char* folder);

// Where the next entry starts when the data file holds `position` bytes: the zero bytes to fill
// in first and the entry's offset in units. Returns false when the offset would not fit below the
// end marker, which a table reads as its end.
bool align_entry(std::uint64_t position, std::int32_t seek_size, std::uint64_t* fill,
                 std::uint32_t* units);

// Appends the file `path` to the data file: exactly `size` bytes, its length as the enumeration
// saw it. A file that is not the regular file of `identity` the enumeration saw, or that yields
// fewer or more bytes, ends the run with a message that names it by `tool_path`.
void copy_in(const char* path, const char* tool_path, std::uint64_t size,
             const FileIdentity& identity);
