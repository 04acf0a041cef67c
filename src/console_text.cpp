// What the console shows: the tool's lines, names as they are shown, and the table's lines.
#include "console_text.hpp"

#include "layout.hpp"
#include "platform.hpp"
#include "run.hpp"

#include <cinttypes>
#include <cstdarg>
#include <cstring>

void print_output(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    write_formatted(format, args, "");
    va_end(args);
}

std::size_t control_length(const char* text, std::size_t length) {
    const auto byte = [text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    if (length == 0) {
        return 0;
    }
    if (byte(0) < 0x20 || byte(0) == 0x7F) {
        return 1;
    }
    return length >= 2 && byte(0) == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F ? 2 : 0;
}

// Writes the `length` bytes of `text` as the console shows them to `out`, which has room for as
// many, and returns the end.
static char* put_shown(char* out, const char* text, std::size_t length) {
    for (std::size_t at = 0; at < length;) {
        // The two bytes of a C1 control are two letters where standard output takes a code page.
        const std::size_t found = control_length(text + at, length - at);
        const std::size_t control = found == 2 && !output_takes_utf8() ? 0 : found;
        *out++ = control == 0 ? text[at] : '?';
        at += control == 0 ? 1 : control;
    }
    return out;
}

// Text already in the form of standard output, with every control character that
// control_length finds as one '?'. The rule is applied after the conversion, to what the console
// will actually get.
static std::string masked(std::string text) {
    text.resize(
        static_cast<std::size_t>(put_shown(text.data(), text.data(), text.size()) - text.data()));
    return text;
}

std::string shown(const char* name) {
    std::string converted;
    return masked(console_stored_name(name, &converted));
}

std::string shown_native(const char* name) {
    return masked(console_name(name));
}

std::size_t add_console_files(FileIdentity* list, std::size_t count) {
    for (std::FILE* console : {stdout, stderr}) {
        FileInfo output{};
        if (stream_info(console, &output) == 0 && output.regular) {
            list[count++] = output.identity;
        }
    }
    return count;
}

// Writes `value` in lower-case hexadecimal, at least `digits` digits, and returns the end.
static char* put_hex(char* out, std::uint64_t value, int digits) {
    int count = digits;
    while (count < 16 && (value >> (4 * count)) != 0) {
        ++count;
    }
    for (int i = count - 1; i >= 0; --i) {
        *out++ = "0123456789abcdef"[(value >> (4 * i)) & 0xFU];
    }
    return out;
}

void print_entry_line(std::uint64_t position, std::uint32_t size, const char* stored) {
    // " %08llx  %08x  %s\n", put together here and written in one piece: standard output is
    // unbuffered, and a table has a line for every entry of the archive.
    static char line[PATH_LIMIT + 64];
    static std::string converted; // kept from line to line, so a console costs no allocation
    const char* path = console_stored_name(stored, &converted);
    const std::size_t length = std::strlen(path);
    if (length > PATH_LIMIT) {
        print_output(" %08" PRIx64 "  %08" PRIx32 "  %s\n", position, size, masked(path).c_str());
        return;
    }
    char* end = line;
    *end++ = ' ';
    end = put_hex(end, position, 8);
    *end++ = ' ';
    *end++ = ' ';
    end = put_hex(end, size, 8);
    *end++ = ' ';
    *end++ = ' ';
    end = put_shown(end, path, length);
    *end++ = '\n';
    write_output(line, static_cast<std::size_t>(end - line));
}
