// The front end: everything between the process's arguments and one archive operation.
#include "cli.hpp"

#include "build.hpp"
#include "console_text.hpp"
#include "list_extract.hpp"
#include "platform.hpp"
#include "run.hpp"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#ifndef WADPAIR_VERSION
#define WADPAIR_VERSION "0.0.0"
#endif

// The title line is the console format's own name, which scripts read; it stays as it is
// whatever the release, and the release is told in the first credit line.
static const char BANNER[] = "\n"
                             "MORX HED/WAD files extractor/builder 0.2.1\n"
                             "wadpair " WADPAIR_VERSION ", by the wadpair developers\n"
                             "lists, extracts and builds .hed/.wad archive pairs\n"
                             "free software under the MIT licence\n"
                             "\n";

static const char USAGE[] = "\nUsage: %s <e/l/b> <file.HED/WAD> <folder> [SEEKSZ]\n"
                            "\n"
                            "use e for extracting the files in a wad archive into folder\n"
                            "use l for listing the files in a wad archive into folder\n"
                            "use b for building a wad file using the files contained in folder\n"
                            "\n";

bool parse_seek_size(const char* text, std::int32_t* seek_size) {
    while (std::isspace(static_cast<unsigned char>(*text)) != 0) {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    const std::int64_t largest = 2147483647;
    std::int64_t value = 0;
    while (std::isdigit(static_cast<unsigned char>(*text)) != 0) {
        value = value * 10 + (*text - '0');
        if (value > largest) {
            return false; // stop before the number can overflow
        }
        ++text;
    }
    if (negative || value < 1) {
        return false;
    }
    *seek_size = static_cast<std::int32_t>(value);
    return true;
}

char* form_header_name(const char* archive) {
    const std::size_t length = std::strlen(archive);
    char* name = static_cast<char*>(std::malloc(length + 5));
    if (name == nullptr) {
        fatal_error();
    }
    std::memcpy(name, archive, length + 1);
    // The last dot among the last four characters, which are bytes only where names are.
    std::size_t starts[4] = {};
    std::size_t characters = 0;
    for (std::size_t i = 0; i < length; i += native_character_size(name + i)) {
        starts[characters++ % 4] = i;
    }
    std::size_t extension = length;
    for (std::size_t i = characters < 4 ? 0 : starts[characters % 4]; i < length; ++i) {
        if (name[i] == '.') {
            extension = i;
        }
    }
    std::memcpy(name + extension, ".hed", 5);
    return name;
}

int run_command_line(int argc, char** argv) {
    // Before anything is opened; a closed standard stream left as it is would be taken by the
    // first file, and the tool's output would land in it. When even that fails there is no way
    // to report anything.
    if (guard_standard_streams() != 0) {
        return EXIT_FAILURE;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    write_error(BANNER, sizeof BANNER - 1);
    report_file_size_limit();
    // Memory that runs out is a system failure like any other: reported, status 1.
    std::set_new_handler([] {
        errno = ENOMEM;
        fatal_error();
    });

    std::string ambiguous;
    const std::vector<std::string> arguments = command_arguments(argc, argv, &ambiguous);
    if (!ambiguous.empty()) {
        tool_error("\nError: %s matches more than one file\n",
                   shown_native(ambiguous.c_str()).c_str());
    }

    if (arguments.size() < 3) {
        const std::string program = program_name(argc, argv);
        print_output(USAGE, program.empty() ? "wadpair" : shown_native(program.c_str()).c_str());
        return EXIT_FAILURE;
    }
    if (arguments.size() > 3 && !parse_seek_size(arguments[3].c_str(), &run_state.seek_size)) {
        tool_error("\nError: SEEKSZ must be a number from 1 to 2147483647\n");
    }
    char* header_name = form_header_name(arguments[1].c_str());
    const char* command = arguments[0].c_str();
    const char* folder = arguments[2].c_str();
    if (compare_nocase(command, "e") == 0) {
        list_or_extract(header_name, folder);
    } else if (compare_nocase(command, "l") == 0) {
        run_state.list_only = true;
        list_or_extract(header_name, folder);
    } else if (compare_nocase(command, "b") == 0) {
        build_archive(header_name, folder);
    } else {
        tool_error("\nError: wrong command\n"
                   "use e for extracting the files in a wad archive into folder\n"
                   "use b for building a wad file using the files contained in folder\n");
    }
    // A run whose banner did not get out whole has not completed either: it gets no count line,
    // and its reason goes to standard output, the one stream that still takes text.
    if (const int error = error_output_error(); error != 0 && output_error() == 0) {
        tool_error("\nError: standard error could not be written: %s\n", error_text(error));
    }
    // A run whose report did not reach standard output whole has not completed: it gets no count
    // line, and ends with the reason of the write that failed.
    if (output_error() == 0) {
        print_output("\n- %" PRIu32 " files extracted\n\n", run_state.file_count);
    }
    if (const int error = output_error(); error != 0) {
        errno = error;
        fatal_error();
    }
    std::free(header_name);
    return EXIT_SUCCESS;
}
