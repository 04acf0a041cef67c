// The process entry; the front end does the work.
#include "cli.hpp"

int main(int argc, char** argv) {
    return run_command_line(argc, argv);
}
