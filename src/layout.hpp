// The archive pair's layout. A header file (.hed) is a run of entries, each an offset, a size and
// a name field, closed by the end marker; the data file (.wad) holds the entries' bytes, each
// starting at a multiple of the offset unit. This header offers the layout's constants and the
// only functions that read and write a header's fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Longest name field read for one entry; name buffers hold PATH_LIMIT + 1 bytes.
inline constexpr std::size_t PATH_LIMIT = 512;
// Most bytes moved by one read and one write when entry data is copied.
inline constexpr std::size_t COPY_CHUNK = 8192;
// Stands where the next entry's offset would be, and ends the table.
inline constexpr std::uint32_t END_MARKER = 0xFFFFFFFFU;

// Reads a little-endian 32-bit field. A stream that ends or fails inside it ends the run.
std::uint32_t read_u32(std::FILE* stream);

// Writes a little-endian 32-bit field. A failed write ends the run.
void write_u32(std::FILE* stream, std::uint32_t value);

// Reads one name field, at most `limit` bytes, into `buffer`, which holds `limit` + 1 bytes, and
// terminates it after the bytes read. Returns the number of bytes read. Reading stops at a zero
// byte that closes a 4-byte group, at the limit, or at the end of the stream; the caller learns
// of the last from the stream's end-of-file indicator. A read error ends the run.
std::size_t read_name_field(std::FILE* stream, char* buffer, std::size_t limit);

// The length of the name field that write_name_field writes for `path`.
std::size_t name_field_size(const char* path);

// Writes the name field for a relative path: leading dots and separators dropped, a backslash in
// front, slashes as backslashes, a terminating zero, zero fill to a multiple of 4 bytes.
// A failed write ends the run.
void write_name_field(std::FILE* stream, const char* path);

// Whether `c` separates components in a name field or in a path given to be stored (either
// slash).
bool is_separator(char c);

// Where the part of `path` that a name field stores begins: past its leading dots and
// separators.
const char* skip_leading_dots_and_separators(const char* path);
