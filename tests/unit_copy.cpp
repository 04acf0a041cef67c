// Copying entry data both ways, through the kernel where it can and through ordinary reads where
// it cannot; with the kernel copy switched off, every byte must still arrive, which is also what
// happens on files where the kernel moves nothing although there is data.
#include "build.hpp"
#include "fixtures.hpp"
#include "list_extract.hpp"
#include "platform.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 131 + i / 4099);
    }
    return bytes;
}

class Copy : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        kernel_copy_allowed = GetParam();
        previous = fs::current_path();
        fs::current_path(scratch.path);
    }
    void TearDown() override {
        kernel_copy_allowed = true;
        if (run_state.wad_file != nullptr) {
            std::fclose(run_state.wad_file);
            run_state.wad_file = nullptr;
        }
        fs::current_path(previous);
    }
    ScratchFolder scratch;
    fs::path previous;
};

// The identity of a file, as the enumeration would see it.
FileIdentity identity_of(const char* path) {
    FileInfo info{};
    std::FILE* file = open_input_stream(path, &info);
    EXPECT_NE(file, nullptr) << path;
    if (file != nullptr) {
        std::fclose(file);
    }
    return info.identity;
}

TEST_P(Copy, CopyInAppendsWholeFilesOfEverySize) {
    run_state.wad_file = std::fopen("data.wad", "wb");
    ASSERT_NE(run_state.wad_file, nullptr);
    std::string expected = "fill";
    std::fwrite(expected.data(), 1, expected.size(), run_state.wad_file); // still buffered
    for (const std::size_t size : {0UL, 1UL, 8192UL, 8193UL, 65536UL, 300000UL}) {
        const std::string bytes = pattern(size);
        write_file("input", bytes);
        copy_in("input", "input", size, identity_of("input"));
        expected += bytes;
    }
    close_stream(run_state.wad_file);
    run_state.wad_file = nullptr;
    EXPECT_EQ(read_file("data.wad"), expected);
}

// A file that is not what the enumeration saw ends the run with a message, and never makes it
// wait; the size and identity given stand for what the enumeration saw.
TEST_P(Copy, CopyInRefusesAFileThatChangedSinceItWasEnumerated) {
    write_file("grown", pattern(100000));
    write_file("grown a little", pattern(51));
    write_file("grown past whole chunks", pattern(2 * 8192 + 1));
    write_file("shrunk", pattern(10));
    write_file("emptied", "");
    write_file("other", "other");
    const bool posix = fs::path::preferred_separator == '/';
    const struct {
        const char* name;
        std::uint64_t size;
        const char* identity_of_file;
        bool posix_only;
    } cases[] = {
        {"grown", 70000, "grown", false},
        {"grown a little", 50, "grown a little", false},
        {"grown past whole chunks", 2 * 8192, "grown past whole chunks", false},
        {"shrunk", 70000, "shrunk", false},
        {"emptied", 5, "emptied", false},
        {"other", 5, "shrunk", false},
        {"a fifo", 0, "a fifo", true},
    };
    for (const auto& c : cases) {
        if (c.posix_only && !posix) {
            continue;
        }
        if (std::string(c.name) == "a fifo") {
            ASSERT_EQ(std::system("mkfifo 'a fifo'"), 0);
        }
        const FileIdentity identity = identity_of(c.identity_of_file);
        EXPECT_EXIT(
            {
                if (std::freopen("said", "wb", stdout) == nullptr) {
                    std::_Exit(2);
                }
                std::setvbuf(stdout, nullptr, _IONBF, 0);
                run_state.wad_file = std::fopen("data.wad", "wb");
                copy_in(c.name, c.name, c.size, identity);
            },
            testing::ExitedWithCode(1), "")
            << c.name;
        // Where death tests run in a fresh process (Windows), the file is that process's own.
        if (posix) {
            EXPECT_EQ(read_file("said"),
                      std::string("\nError: ") + c.name + " changed while it was read\n\n")
                << c.name;
        }
    }
}

TEST_P(Copy, CopyOutWritesEntriesFromAnywhereInTheDataFile) {
    const std::string data = pattern(400000);
    write_file("data.wad", data);
    FileInfo info{};
    run_state.wad_file = open_input_stream("data.wad", &info);
    ASSERT_NE(run_state.wad_file, nullptr);
    std::setvbuf(run_state.wad_file, nullptr, _IONBF, 0);
    start_reading(info);
    const struct {
        std::uint64_t position;
        std::uint32_t size;
    } entries[] = {{0, 0}, {0, 100}, {100, 8192}, {5, 200000}, {399990, 10}, {1000, 300000}};
    for (const auto& entry : entries) {
        seek_data_file(entry.position);
        make_output_folders("entry");
        copy_out("entry", entry.size);
        EXPECT_EQ(read_file("entry"), data.substr(entry.position, entry.size)) << entry.position;
    }
}

TEST_P(Copy, CopyOutKeepsWhatThereWasWhenTheDataFileEnds) {
    const std::string data = pattern(100000);
    write_file("data.wad", data);
    EXPECT_EXIT(
        {
            FileInfo info{};
            run_state.wad_file = open_input_stream("data.wad", &info);
            start_reading(info);
            seek_data_file(30000);
            make_output_folders("entry");
            copy_out("entry", 90000);
        },
        testing::ExitedWithCode(1), "");
    // Where death tests run in a fresh process (Windows), the file is that process's own.
    if (fs::path::preferred_separator == '/') {
        EXPECT_EQ(read_file("entry"), data.substr(30000));
    }
}

INSTANTIATE_TEST_SUITE_P(KernelCopy, Copy, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "Allowed" : "Refused";
                         });

} // namespace
