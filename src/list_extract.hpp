// Reading an archive pair: listing its table and extracting its entries into a folder.
#pragma once

#include "platform.hpp"
#include "run.hpp"

#include <cstdint>

// Walks the table of the header file `header_name` (which ends in ".hed" and is turned into the
// data file's name in place), printing one line per entry and creating the entries' folders
// below `folder`; unless run_state.list_only is set, it also writes each entry's file. Returns
// with run_state.file_count set; every failure ends the run.
void list_or_extract(char* header_name, const char* folder);

// The unit to read the table with, decided on its second entry from that entry's offset and the
// first entry's size: a table whose offsets already look like byte positions is read with unit 1.
std::int32_t detect_seek_size(std::uint32_t offset, std::uint32_t prev_size,
                              std::int32_t seek_size);

// Takes in what the walk of a table needs of the data file (run_state.wad_file), as `data`
// describes it, and makes the working folder the output folder, forgetting the entries before.
// Called once both are there.
void start_reading(const FileInfo& data);

// Positions the data file at an entry's first byte, for copy_out. A position the data file
// cannot take ends the run.
void seek_data_file(std::uint64_t position);

// Makes the folders of an entry's cleaned path below the output folder. A path that a symbolic
// link leads out of the folder, or that names a Windows device, ends the run; a folder that
// cannot be made ends it too, unless the table is only listed.
void make_output_folders(const char* path);

// Creates the file `path`, whose folders make_output_folders made, and copies `size` bytes into
// it from the data file's current entry.
void copy_out(const char* path, std::uint32_t size);
