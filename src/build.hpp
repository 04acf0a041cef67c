// Building an archive pair from a folder tree.
#pragma once

#include "format.hpp"

// Creates the header file `header_name` (which ends in ".hed" and is turned into the data file's
// name in place) and its data file, and adds every file found below `folder`. Returns with
// run_state.file_count set; every failure ends the run.
void build_archive(char* header_name, const char* folder);
