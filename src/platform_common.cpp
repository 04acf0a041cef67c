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

// Windows takes a device name as the device whatever follows its first dot, and it drops the
// spaces that end a name before it looks; a colon ends a device name too ("CON:").
bool names_windows_device(const char* component, std::size_t length) {
    std::size_t stem = 0;
    while (stem < length && component[stem] != '.' && component[stem] != ':') {
        ++stem;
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
    if (stem == 4 && (begins("COM") || begins("LPT"))) {
        // The digits 1 to 9, and the superscripts one, two and three of the ANSI code page.
        const auto digit = static_cast<unsigned char>(component[3]);
        return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    }
    return (stem == 6 && begins("CONIN$")) || (stem == 7 && begins("CONOUT$"));
}

bool holds_character_windows_refuses(const char* component, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(component[i]);
        if ((c >= 1 && c <= 31) || std::strchr("<>:\"|?*", c) != nullptr) {
            return true;
        }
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
