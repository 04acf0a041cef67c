// The end-to-end tests' entry. After the test framework's own flags come, optionally,
// --target=windows (the tool is a Windows build run under an emulator) and --peer=PATH (another
// build of the tool, for archives that cross between builds), --launcher=PATH (a Windows program
// that starts the tool with a raw command line), then the command that runs the
// tool: the binary itself, or an emulator and the binary.
#include "runner.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    int i = 1;
    for (; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--target=windows") {
            tool_under_test.windows = true;
        } else if (word.rfind("--peer=", 0) == 0) {
            tool_under_test.peer.push_back(word.substr(7));
        } else if (word.rfind("--launcher=", 0) == 0) {
            tool_under_test.launcher = word.substr(11);
        } else {
            break;
        }
    }
    for (; i < argc; ++i) {
        tool_under_test.command.emplace_back(argv[i]);
    }
    if (tool_under_test.command.empty() && !GTEST_FLAG_GET(list_tests)) {
        std::fprintf(stderr,
                     "usage: %s [gtest flags] [--target=windows] [--peer=PATH] [--launcher=PATH] "
                     "COMMAND...\n",
                     argv[0]);
        return 2;
    }
    report_last_run_on_failure();
    return RUN_ALL_TESTS();
}
