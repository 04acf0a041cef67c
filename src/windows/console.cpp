// The console on Windows: text for a console goes to it as UTF-16, anything else as bytes.
//
// The runtime writes bytes, which a console shows in its own code page (the OEM one, 437 or 866
// and so on, unless told otherwise): names in other scripts would show as '?' or as other
// letters. So when a standard stream is a console, its text is put together in UTF-8 (see
// console_name and console_stored_name) and written with WriteConsoleW, one call for each write,
// with the runtime's text-mode line ends. A file or a pipe gets the runtime's bytes, as ever.
#include "internal.hpp"

#include <cerrno>
#include <cstring>
#include <io.h>
#include <string>

// The console behind a stream, or nullptr when it writes to a file, a pipe or nothing. Asked
// once for each stream: what a standard stream is does not change during a run.
static HANDLE console_of(std::FILE* stream) {
    // A program started without standard handles has no descriptor there, which the runtime
    // may take for a fault of the program when asked for its handle.
    const int fd = _fileno(stream);
    if (fd < 0) {
        return nullptr;
    }
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) {
        return nullptr;
    }
    return handle;
}

static HANDLE output_console() {
    static const HANDLE console = console_of(stdout);
    return console;
}

static HANDLE error_console() {
    static const HANDLE console = console_of(stderr);
    return console;
}

bool output_is_console() {
    return output_console() != nullptr;
}

bool output_takes_utf8() {
    return output_is_console();
}

// Why the first write to standard output that failed did so, for output_error; the calls after
// it leave errno to their own ends.
static int output_errno = 0;
static int error_errno = 0; // the same for standard error

// UTF-8 text as the console takes it.
static std::wstring console_text(const char* text, std::size_t length) {
    std::wstring wide;
    if (length == 0) {
        return wide;
    }
    const int size = static_cast<int>(length);
    const int count = MultiByteToWideChar(CP_UTF8, 0, text, size, nullptr, 0);
    if (count <= 0) {
        return wide;
    }
    wide.resize(static_cast<std::size_t>(count));
    MultiByteToWideChar(CP_UTF8, 0, text, size, wide.data(), count);
    // A line break reaches the console as CR LF, as the runtime's text mode writes it.
    std::wstring lines;
    lines.reserve(wide.size() + 8);
    for (const wchar_t c : wide) {
        if (c == L'\n') {
            lines += L'\r';
        }
        lines += c;
    }
    return lines;
}

// Returns false, with errno set, when the console fails to take all of it.
static bool write_console(HANDLE console, const char* text, std::size_t length) {
    const std::wstring wide = console_text(text, length);
    std::size_t done = 0;
    while (done < wide.size()) {
        DWORD written = 0;
        const auto left = static_cast<DWORD>(wide.size() - done);
        if (WriteConsoleW(console, wide.data() + done, left, &written, nullptr) == 0 ||
            written == 0) {
            set_errno_from(GetLastError());
            return false;
        }
        done += written;
    }
    return true;
}

void write_output(const char* text, std::size_t length) {
    const bool written = output_console() == nullptr
                             ? std::fwrite(text, 1, length, stdout) == length
                             : write_console(output_console(), text, length);
    if (!written && output_errno == 0) {
        output_errno = errno != 0 ? errno : EIO;
    }
}

void write_error(const char* text, std::size_t length) {
    const bool written = error_console() == nullptr ? std::fwrite(text, 1, length, stderr) == length
                                                    : write_console(error_console(), text, length);
    if (!written && error_errno == 0) {
        error_errno = errno != 0 ? errno : EIO;
    }
}

int output_error() {
    return output_errno;
}

int error_output_error() {
    return error_errno;
}

// A name the user typed or a folder holds is UTF-8: a console shows it as it is, a file or a pipe
// gets it in the ANSI code page, as it always did.
std::string console_name(const char* native) {
    if (output_is_console()) {
        return native;
    }
    bool lossless = true;
    return ansi_from_utf8(native, &lossless);
}

// An archive's name is the ANSI code page's bytes; a console shows it from UTF-8.
const char* console_stored_name(const char* stored, std::string* buffer) {
    if (!output_is_console()) {
        return stored;
    }
    const std::size_t length = std::strlen(stored);
    std::wstring wide;
    const int size = static_cast<int>(length);
    const int count = length == 0 ? 0 : MultiByteToWideChar(CP_ACP, 0, stored, size, nullptr, 0);
    if (count > 0) {
        wide.resize(static_cast<std::size_t>(count));
        MultiByteToWideChar(CP_ACP, 0, stored, size, wide.data(), count);
    }
    *buffer = utf8_from_wide(wide.data(), wide.size());
    return buffer->c_str();
}
