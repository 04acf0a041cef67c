// Building is not available yet.
#include "build.hpp"

void build_archive(char* header_name, const char* folder) {
    (void)header_name;
    (void)folder;
    tool_error("\nError: the command b (build) is not available in this version\n");
}
