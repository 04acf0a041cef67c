// Run state, failure reports and the header-field primitives.
#include "format.hpp"

#include "platform.hpp"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <iterator>

RunState run_state;

void fatal_error() {
    // A stream that merely ended leaves errno untouched; never print "Success" for a failure.
    if (errno == 0) {
        errno = EIO;
    }
    // What perror prints, in one write, and with nothing allocated: the failure may be memory.
    char report[512];
    const int length = std::snprintf(report, sizeof report, "\nError: %s\n", error_text(errno));
    if (length > 0) {
        write_error(report, std::min(static_cast<std::size_t>(length), sizeof report - 1));
    }
    std::exit(EXIT_FAILURE);
}

// Formats the text with `tail` after it and writes it to standard output in one piece: on the
// stack when it fits, as every line but one that holds two long names does.
static void write_formatted(const char* format, std::va_list args, const char* tail) {
    std::va_list again;
    va_copy(again, args);
    char small[1024];
    const int length = std::vsnprintf(small, sizeof small, format, args);
    if (length < 0) {
        va_end(again);
        fatal_error();
    }
    std::string large;
    const char* text = small;
    const std::size_t tail_length = std::strlen(tail);
    if (static_cast<std::size_t>(length) + tail_length >= sizeof small) {
        large.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
        large.resize(static_cast<std::size_t>(length));
        large += tail;
        text = large.c_str();
    } else {
        std::memcpy(small + length, tail, tail_length + 1);
    }
    va_end(again);
    write_output(text, static_cast<std::size_t>(length) + tail_length);
}

void tool_error(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    write_formatted(format, args, "\n");
    va_end(args);
    std::exit(EXIT_FAILURE);
}

void print_output(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    write_formatted(format, args, "");
    va_end(args);
}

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

static bool is_separator(char c) {
    return c == '\\' || c == '/';
}

static const char* skip_leading_dots_and_separators(const char* path) {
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

// Only a component's first character ever changes: a drive designator ("C:") and a parent
// reference ("..", "..x") lose their meaning. The first character is a single byte in both.
static void clean_component(char* component) {
    if (component[0] == '\0' || character_size(component) != 1) {
        return;
    }
    if (component[1] == ':' || (component[0] == '.' && component[1] == '.')) {
        component[0] = '_';
    }
}

char* prepare_output_path(char* name) {
    char* path = name + (skip_leading_dots_and_separators(name) - name);
    for (char* component = path;;) {
        clean_component(component);
        char* separator = component;
        // Character by character: in a double-byte code page a second byte may be '\\'.
        while (*separator != '\0' && !is_separator(*separator)) {
            separator += character_size(separator);
        }
        if (*separator == '\0') {
            return path;
        }
        *separator = '\\';
        component = separator + 1;
    }
}

std::string stored_path(const char* path) {
    std::string stored = skip_leading_dots_and_separators(path);
    std::replace(stored.begin(), stored.end(), '/', '\\');
    return stored;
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

void enter_folder(const char* folder) {
    print_output("- enter in folder %s\n", shown_native(folder).c_str());
    refuse_device_file(folder); // the system would take the device, and fail to enter it
    if (change_folder(folder) != 0) {
        fatal_error();
    }
    print_output("\n offset    length    filename\n ============================\n");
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

void form_data_name(char* header_name) {
    std::memcpy(std::strrchr(header_name, '.'), ".wad", 5);
}

void refuse_device_file(const char* name) {
    if (!NAMES_FOLLOW_WINDOWS_RULES) {
        return;
    }
    // Judged in the code page's characters, as the system reads the name. The last component
    // counts, whatever separators end the name ("nul\\" is the folder nul); in it, each part that
    // a colon ends names a device as well: a drive's ("Z:nul"), and the one before it ("nul:",
    // "NUL:x"), which Windows takes for the device whatever follows. Colons and both separators
    // are single bytes in every code page, never the second byte of a character.
    std::string stored;
    (void)archive_name(name, &stored);
    while (!stored.empty() && (stored.back() == '\\' || stored.back() == '/')) {
        stored.pop_back();
    }
    bool device = false;
    std::size_t part = 0;
    for (std::size_t i = 0; i <= stored.size(); i += character_size(stored.c_str() + i)) {
        if (i == stored.size() || stored[i] == ':') {
            device = device || names_windows_device(stored.c_str() + part, i - part);
            part = i + 1;
        } else if (stored[i] == '\\' || stored[i] == '/') {
            device = false; // only the last component names what is opened
            part = i + 1;
        }
        if (i == stored.size()) {
            break;
        }
    }
    if (device) {
        tool_error("\nError: the path %s names a Windows device\n", shown_native(name).c_str());
    }
}

void close_stream(std::FILE* stream) {
    if (std::fclose(stream) != 0) {
        fatal_error();
    }
}
