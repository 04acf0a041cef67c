// Names between the table and the file system: entry names cleaned as they are read, paths as
// a name field stores them, the data file's name, device names, and the folder entered.
#include "names.hpp"

#include "console_text.hpp"
#include "layout.hpp"
#include "platform.hpp"
#include "run.hpp"

#include <algorithm>
#include <cstring>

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

void enter_folder(const char* folder) {
    print_output("- enter in folder %s\n", shown_native(folder).c_str());
    refuse_device_file(folder); // the system would take the device, and fail to enter it
    if (change_folder(folder) != 0) {
        fatal_error();
    }
    print_output("\n offset    length    filename\n ============================\n");
}
