// The archive pair's layout: the header's fields, read and written.
#include "layout.hpp"

#include "platform.hpp"
#include "run.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

// Ends the run for a stream that failed or ended where more bytes were needed.
[[noreturn]] static void fail_read(std::FILE* stream) {
    if (std::ferror(stream) == 0) {
        errno = EIO; // the file is shorter than its table says
    }
    fatal_error();
}

std::uint32_t read_u32(std::FILE* stream) {
    int bytes[4];
    std::generate(std::begin(bytes), std::end(bytes), [stream] { return read_byte(stream); });
    for (int byte : bytes) {
        if (byte == EOF) {
            fail_read(stream);
        }
    }
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8U |
           static_cast<std::uint32_t>(bytes[2]) << 16U |
           static_cast<std::uint32_t>(bytes[3]) << 24U;
}

static void put_byte(std::FILE* stream, int byte) {
    if (std::putc(byte, stream) == EOF) {
        fatal_error();
    }
}

void write_u32(std::FILE* stream, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        put_byte(stream, static_cast<int>((value >> static_cast<unsigned>(shift)) & 0xFFU));
    }
}

std::size_t read_name_field(std::FILE* stream, char* buffer, std::size_t limit) {
    std::size_t count = 0;
    while (count < limit) {
        const int byte = read_byte(stream);
        if (byte == EOF) {
            if (std::ferror(stream) != 0) {
                fatal_error();
            }
            break; // the header file ended inside the field: the table ends after this entry
        }
        buffer[count++] = static_cast<char>(byte);
        if (byte == 0 && count % 4 == 0) {
            break;
        }
    }
    buffer[count] = '\0';
    return count;
}

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

const char* skip_leading_dots_and_separators(const char* path) {
    while (*path == '.' || is_separator(*path)) {
        ++path;
    }
    return path;
}

std::size_t name_field_size(const char* path) {
    const std::size_t length = std::strlen(skip_leading_dots_and_separators(path));
    // the backslash in front, the name, its terminator, rounded up to a multiple of 4
    return (length + 2 + 3) / 4 * 4;
}

void write_name_field(std::FILE* stream, const char* path) {
    std::size_t written = 1;
    put_byte(stream, '\\');
    for (const char* rest = skip_leading_dots_and_separators(path); *rest != '\0'; ++rest) {
        put_byte(stream, *rest == '/' ? '\\' : static_cast<unsigned char>(*rest));
        ++written;
    }
    do {
        put_byte(stream, 0);
        ++written;
    } while (written % 4 != 0);
}
