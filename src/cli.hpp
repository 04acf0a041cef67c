// The command-line front end: banner, usage, arguments, the header name, dispatch, final count.
#pragma once

#include <cstdint>

// Runs the tool on its command line and returns the process status; failures end the process.
int run_command_line(int argc, char** argv);

// Reads SEEKSZ the way atoi reads a number (leading white space, one sign, digits up to the first
// other character). Returns false when the value is outside 1..2147483647.
bool parse_seek_size(const char* text, std::int32_t* seek_size);

// The header file's name for an archive argument, in a buffer allocated once for the whole run
// with room to turn it into the data file's name in place: the last dot among the last four
// characters becomes ".hed", or ".hed" is appended when there is none.
char* form_header_name(const char* archive);
