// The parts of the platform layer that are the same on every system.
#include "platform.hpp"

#include <algorithm>
#include <cstring>

int compare_names_ntfs(const char* left, const char* right) {
    const auto fold = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    const auto* l = reinterpret_cast<const unsigned char*>(left);
    const auto* r = reinterpret_cast<const unsigned char*>(right);
    std::size_t i = 0;
    while (l[i] != 0 && fold(l[i]) == fold(r[i])) {
        ++i;
    }
    if (fold(l[i]) != fold(r[i])) {
        return fold(l[i]) < fold(r[i]) ? -1 : 1;
    }
    for (i = 0; l[i] != 0 && l[i] == r[i]; ++i) {
    }
    return l[i] == r[i] ? 0 : (l[i] < r[i] ? -1 : 1);
}

const char* find_separator(const char* path) {
    for (; *path != '\0'; path += character_size(path)) {
        if (*path == '\\') {
            return path;
        }
    }
    return nullptr;
}

const char* find_last_separator(const char* path) {
    const char* last = nullptr;
    for (const char* found = find_separator(path); found != nullptr;
         found = find_separator(found + 1)) {
        last = found;
    }
    return last;
}

// Windows takes a device name as the device whatever follows its first dot, and it drops the
// spaces that end a name before it looks; a colon ends a device name too ("CON:"). Dots, colons,
// spaces and the letters of the names are single bytes in every code page, never the second byte
// of a character, so only the character that follows "COM" and "LPT" needs reading.
bool names_windows_device(const char* component, std::size_t length) {
    std::size_t stem = 0;
    while (stem < length && component[stem] != '.' && component[stem] != ':') {
        stem += std::min(character_size(component + stem), length - stem);
    }
    while (stem > 0 && component[stem - 1] == ' ') {
        --stem;
    }
    const auto upper = [&](std::size_t i) {
        const char c = component[i];
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    };
    // Whether the stem begins with `name`, letters compared without case.
    const auto begins = [&](const char* name) {
        std::size_t i = 0;
        for (; name[i] != '\0'; ++i) {
            if (i == stem || upper(i) != name[i]) {
                return false;
            }
        }
        return true;
    };
    if (stem == 3) {
        return begins("CON") || begins("PRN") || begins("AUX") || begins("NUL");
    }
    if (stem > 3 && (begins("COM") || begins("LPT"))) {
        // One character after them: a digit from 1 to 9, or the superscript one, two or three,
        // as the code page reads it.
        const std::size_t size = std::min(character_size(component + 3), stem - 3);
        const char32_t digit = character_value(component + 3, size);
        return stem == 3 + size && ((digit >= U'1' && digit <= U'9') || digit == U'\u00B9' ||
                                    digit == U'\u00B2' || digit == U'\u00B3');
    }
    return (stem == 6 && begins("CONIN$")) || (stem == 7 && begins("CONOUT$"));
}

// Only a character of one byte can be one of them: the second byte of a double-byte character
// ('|' or '\\' in many) is part of another letter.
bool holds_character_windows_refuses(const char* component, std::size_t length) {
    for (std::size_t i = 0; i < length;) {
        const std::size_t size = character_size(component + i);
        const auto c = static_cast<unsigned char>(component[i]);
        if (size == 1 && ((c >= 1 && c <= 31) || std::strchr("<>:\"|?*", c) != nullptr)) {
            return true;
        }
        i += size;
    }
    return false;
}

bool same_file(const FileIdentity& left, const FileIdentity& right) {
    return left.volume == right.volume && left.index == right.index;
}

std::size_t find_identity(const FileIdentity& identity, const FileIdentity* list,
                          std::size_t count) {
    const FileIdentity* found = std::find_if(
        list, list + count, [&](const FileIdentity& kept) { return same_file(identity, kept); });
    return static_cast<std::size_t>(found - list);
}
