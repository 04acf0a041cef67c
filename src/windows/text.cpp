// Text and paths on Windows: encodings, the long form of a path, and the folder entered.
#include "internal.hpp"

#include <cerrno>
#include <string>
#include <vector>

// ---- Text and paths ---------------------------------------------------------------------------
//
// Inside the tool, what the user typed and what folders hold are UTF-8, so that any name in any
// script survives; archive names are the ANSI code page's bytes, as the format stores them. The
// system is always called with wide characters, and with the long form of the full path
// ("\\?\C:\..."), which reaches the system's limit of 32,767 characters.

static std::wstring wide_from(UINT code_page, DWORD flags, const char* text, std::size_t length,
                              bool* valid) {
    std::wstring wide;
    if (length == 0) {
        return wide;
    }
    const int size = static_cast<int>(length);
    const int count = MultiByteToWideChar(code_page, flags, text, size, nullptr, 0);
    if (count <= 0) {
        *valid = false;
        return wide;
    }
    wide.resize(static_cast<std::size_t>(count));
    MultiByteToWideChar(code_page, flags, text, size, wide.data(), count);
    return wide;
}

std::wstring wide_from_utf8(const std::string& text) {
    bool valid = true;
    return wide_from(CP_UTF8, 0, text.data(), text.size(), &valid);
}

static std::string narrow_from(UINT code_page, const wchar_t* text, std::size_t length,
                               bool* lossless) {
    std::string narrow;
    if (length == 0) {
        return narrow;
    }
    const int size = static_cast<int>(length);
    const DWORD flags = code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL used_default = FALSE;
    BOOL* check = code_page == CP_UTF8 ? nullptr : &used_default;
    const int count = WideCharToMultiByte(code_page, flags, text, size, nullptr, 0, nullptr, check);
    if (count <= 0) {
        *lossless = false;
        return narrow;
    }
    narrow.resize(static_cast<std::size_t>(count));
    WideCharToMultiByte(code_page, flags, text, size, narrow.data(), count, nullptr, check);
    if (used_default != FALSE) {
        *lossless = false;
    }
    return narrow;
}

std::string utf8_from_wide(const wchar_t* text, std::size_t length) {
    bool lossless = true;
    return narrow_from(CP_UTF8, text, length, &lossless);
}

std::string ansi_from_utf8(const char* native, bool* lossless) {
    std::wstring wide = wide_from_utf8(native);
    std::wstring characters;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const bool pair = wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size() &&
                          wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF;
        characters += pair ? L'\xFFFF' : wide[i]; // a noncharacter, which no code page holds
        i += pair ? 1 : 0;
    }
    return narrow_from(CP_ACP, characters.data(), characters.size(), lossless);
}

bool archive_name(const char* native, std::string* stored) {
    bool lossless = true;
    *stored = ansi_from_utf8(native, &lossless);
    return lossless;
}

bool valid_in_code_page(const char* name, std::size_t length, unsigned code_page) {
    bool valid = true;
    (void)wide_from(code_page == 0 ? CP_ACP : code_page, MB_ERR_INVALID_CHARS, name, length,
                    &valid);
    return valid;
}

// The lead bytes of the ANSI code page, which it tells once: none but in a double-byte one.
static const bool* lead_bytes() {
    static bool table[256] = {};
    static const bool ready = [] {
        CPINFO info{};
        if (GetCPInfo(CP_ACP, &info) != 0 && info.MaxCharSize == 2) {
            for (std::size_t i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2) {
                for (unsigned lead = info.LeadByte[i]; lead <= info.LeadByte[i + 1]; ++lead) {
                    table[lead] = true;
                }
            }
        }
        return true;
    }();
    (void)ready;
    return table;
}

std::size_t character_size(const char* text) {
    return lead_bytes()[static_cast<unsigned char>(text[0])] && text[1] != '\0' ? 2 : 1;
}

char32_t character_value(const char* text, std::size_t size) {
    wchar_t wide[2];
    const int count = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(size), wide, 2);
    return count == 1 ? static_cast<char32_t>(wide[0]) : U'\uFFFD';
}

std::size_t native_character_size(const char* text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    for (std::size_t i = 1; i < size; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0U) != 0x80U) {
            return 1; // not UTF-8 after all; each byte stands alone
        }
    }
    return size;
}

// The long form of a full path: "\\?\" in front, "\\?\UNC\" for a share. A path in the device
// form ("\\.\C:\...") names the same file as in the long form.
static std::wstring long_form(const std::wstring& full) {
    if (full.rfind(L"\\\\?\\", 0) == 0) {
        return full;
    }
    if (full.rfind(L"\\\\.\\", 0) == 0) {
        return L"\\\\?\\" + full.substr(4);
    }
    if (full.rfind(L"\\\\", 0) == 0) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

// A path typed in the long form, which the system takes without reading "." and "..": those
// components are read here as in any other path, never above the root (a drive, a share's
// "UNC\server\share", a volume), and every other name is kept exactly as typed.
static std::wstring without_dot_components(const std::wstring& typed) {
    const std::size_t prefix = 4; // "\\?\"
    std::size_t root_parts = typed.compare(prefix, 4, L"UNC\\") == 0 ? 3 : 1;
    std::wstring path = typed.substr(0, prefix);
    std::vector<std::size_t> ends; // where each component below the root begins in `path`
    std::size_t start = prefix;
    while (start <= typed.size()) {
        std::size_t end = typed.find(L'\\', start);
        if (end == std::wstring::npos) {
            end = typed.size();
        }
        const std::wstring part = typed.substr(start, end - start);
        if (root_parts > 0) {
            path += part + L'\\';
            --root_parts;
        } else if (part == L"..") {
            if (!ends.empty()) {
                path.resize(ends.back());
                ends.pop_back();
            }
        } else if (!part.empty() && part != L".") {
            ends.push_back(path.size());
            path += part + L'\\';
        }
        start = end + 1;
    }
    // Only a root keeps its separator, and a path typed with one at its end keeps it.
    const bool trailing = !typed.empty() && typed.back() == L'\\';
    if (!ends.empty() && !trailing) {
        path.pop_back();
    }
    return path;
}

// A path the user typed, by the system's ordinary rules (relative to the working folder, "."
// and "..", trailing dots and spaces dropped), in its long form.
std::wstring typed_path(const char* path) {
    const std::wstring wide = wide_from_utf8(path);
    if (wide.empty()) {
        return wide;
    }
    if (wide.rfind(L"\\\\?\\", 0) == 0) {
        return without_dot_components(wide);
    }
    std::wstring full(32768, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), 32768, full.data(), nullptr);
    if (length == 0 || length >= 32768) {
        return wide;
    }
    full.resize(length);
    return long_form(full);
}

// The folder the tool entered, which relative paths start from: Windows will not make a folder
// of a long path the working folder, so the tool keeps it itself.
static std::wstring entered_folder;

std::wstring base_folder() {
    if (!entered_folder.empty()) {
        return entered_folder;
    }
    std::wstring current(32768, L'\0');
    const DWORD length = GetCurrentDirectoryW(32768, current.data());
    current.resize(length < 32768 ? length : 0);
    return long_form(current);
}

std::wstring joined(const std::wstring& folder, const std::wstring& name) {
    // Only a root ("\\?\C:\") ends in a separator.
    return !folder.empty() && folder.back() == L'\\' ? folder + name : folder + L'\\' + name;
}

// Appends the components of a relative path, separated by backslashes (and, in names the
// enumeration gave, slashes too), to `full`: empty components and "." are left out.
static void append_components(std::wstring* full, const std::wstring& relative) {
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find_first_of(L"\\/", start);
        if (end == std::wstring::npos) {
            end = relative.size();
        }
        const std::size_t length = end - start;
        const bool dot = length == 1 && relative[start] == L'.';
        if (length > 0 && !dot) {
            if (full->empty() || full->back() != L'\\') {
                *full += L'\\'; // a root ends in its separator already
            }
            full->append(relative, start, length);
        }
        start = end + 1;
    }
}

// A path of the enumeration's names (UTF-8, from the entered folder): exactly those names.
std::wstring scanned_path(const std::string& path) {
    std::wstring full = base_folder();
    append_components(&full, wide_from_utf8(path));
    return full;
}

std::wstring entry_component(const char* component, std::size_t length) {
    bool valid = true;
    std::wstring wide = wide_from(CP_ACP, 0, component, length, &valid);
    while (!wide.empty() && (wide.back() == L'.' || wide.back() == L' ')) {
        wide.pop_back();
    }
    return wide;
}

bool round_trips_in_code_page(const char* name, std::size_t length) {
    bool valid = true;
    const std::wstring wide = wide_from(CP_ACP, MB_ERR_INVALID_CHARS, name, length, &valid);
    bool lossless = true;
    const std::string back = narrow_from(CP_ACP, wide.data(), wide.size(), &lossless);
    return valid && lossless && back.size() == length && back.compare(0, length, name, length) == 0;
}

// ---- The folder entered -----------------------------------------------------------------------

// Whether a path names a folder; when it does not, errno tells why.
static bool is_folder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        set_errno_from(GetLastError());
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

int change_folder(const char* path) {
    const std::wstring full = typed_path(path);
    if (full.empty() || !is_folder(full)) {
        if (full.empty()) {
            errno = ENOENT;
        }
        return -1;
    }
    // Relative paths are joined to it with one separator: the one that the folder was typed
    // with, as tab completion adds it, goes; a root keeps its own.
    std::wstring folder = full;
    while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/') &&
           folder[folder.size() - 2] != L':' && folder[folder.size() - 2] != L'\\') {
        folder.pop_back();
    }
    entered_folder = folder;
    // Short paths become the working folder too, as any program would have it; long ones cannot.
    (void)SetCurrentDirectoryW(full.c_str());
    return 0;
}
