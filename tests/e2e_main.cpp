// The end-to-end tests' entry: after the test framework's own flags, the remaining arguments are
// the command that runs the tool (the binary itself, or an emulator and the binary).
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern std::vector<std::string> tool_command;

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        tool_command.emplace_back(argv[i]);
    }
    if (tool_command.empty() && !GTEST_FLAG_GET(list_tests)) {
        std::fprintf(stderr, "usage: %s [gtest flags] <command that runs wadpair>...\n", argv[0]);
        return 2;
    }
    return RUN_ALL_TESTS();
}
