// The command line on Windows: read raw, split by the runtime's rules, wildcards expanded here.
#include "internal.hpp"

#include <cwchar>
#include <string>
#include <vector>

// The start-up code leaves the arguments alone: command_arguments expands '*' and '?' itself, so
// that it knows which patterns matched more than one file. The mingw-w64 start-up code reads
// this flag.
extern "C" {
int _dowildcard = 0;
}

// One argument of the raw command line, read by the runtime's rules: white space separates
// arguments outside quotation marks; 2n backslashes before a quotation mark stand for n and the
// mark opens or closes a quoted part, 2n + 1 stand for n and a literal mark; other backslashes
// are themselves. Returns where the next argument begins, and tells whether a * or ? stood
// outside quotation marks, the ones the start-up code expands.
static const wchar_t* next_argument(const wchar_t* at, std::wstring* argument, bool* wildcards) {
    argument->clear();
    *wildcards = false;
    bool quoted = false;
    for (; *at != L'\0' && (quoted || (*at != L' ' && *at != L'\t')); ++at) {
        std::size_t backslashes = 0;
        while (at[backslashes] == L'\\') {
            ++backslashes;
        }
        if (at[backslashes] == L'"') {
            argument->append(backslashes / 2, L'\\');
            at += backslashes;
            if (backslashes % 2 == 1) {
                *argument += L'"';
            } else if (quoted && at[1] == L'"') {
                *argument += L'"'; // "" inside quotation marks is a literal mark
                ++at;
            } else {
                quoted = !quoted;
            }
            continue;
        }
        if (backslashes > 0) {
            argument->append(backslashes, L'\\');
            at += backslashes - 1;
            continue;
        }
        // The '?' of the long form's "\\?\" prefix is none: it reaches the system as it is.
        const bool prefix = *argument == L"\\\\" && at[1] == L'\\';
        if (!quoted && (*at == L'*' || *at == L'?') && !prefix) {
            *wildcards = true;
        }
        *argument += *at;
    }
    while (*at == L' ' || *at == L'\t') {
        ++at;
    }
    return at;
}

// What a pattern stands for, as Windows console programs expand it: the one file it matches, with
// the pattern's folder in front; the pattern as typed when it matches nothing; and when it
// matches several, nothing (false). "." and ".." never count.
static bool expand_pattern(std::wstring* argument) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(
        typed_path(utf8_from_wide(argument->data(), argument->size()).c_str()).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return true;
    }
    std::wstring match;
    int matches = 0;
    do {
        if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0) {
            match = found.cFileName;
            ++matches;
        }
    } while (matches < 2 && FindNextFileW(search, &found) != 0);
    FindClose(search);
    if (matches > 1) {
        return false;
    }
    if (matches == 1) {
        const std::size_t folder = argument->find_last_of(L"\\/:");
        *argument = (folder == std::wstring::npos ? L"" : argument->substr(0, folder + 1)) + match;
    }
    return true;
}

// The program's name at the start of the raw command line: up to the closing quotation mark when
// it begins with one, or else up to white space; the runtime takes no other quoting there.
// *after is where the arguments begin.
static std::wstring program_word(const wchar_t** after) {
    const wchar_t* at = GetCommandLineW();
    std::wstring word;
    if (*at == L'"') {
        const wchar_t* end = std::wcschr(at + 1, L'"');
        word.assign(at + 1, end == nullptr ? at + std::wcslen(at) : end);
        at = end == nullptr ? L"" : end + 1;
    }
    const wchar_t* start = at;
    while (*at != L'\0' && *at != L' ' && *at != L'\t') {
        ++at;
    }
    word.append(start, at);
    while (*at == L' ' || *at == L'\t') {
        ++at;
    }
    *after = at;
    return word;
}

std::string program_name(int /*argc*/, char** /*argv*/) {
    const wchar_t* after = nullptr;
    const std::wstring word = program_word(&after);
    return utf8_from_wide(word.data(), word.size());
}

std::vector<std::string> command_arguments(int /*argc*/, char** /*argv*/, std::string* ambiguous) {
    const wchar_t* at = nullptr;
    (void)program_word(&at);
    std::vector<std::string> arguments;
    std::wstring argument;
    bool wildcards = false;
    while (*at != L'\0') {
        at = next_argument(at, &argument, &wildcards);
        const bool single = !wildcards || expand_pattern(&argument);
        arguments.push_back(utf8_from_wide(argument.data(), argument.size()));
        if (!single && ambiguous->empty()) {
            *ambiguous = arguments.back();
        }
    }
    return arguments;
}
