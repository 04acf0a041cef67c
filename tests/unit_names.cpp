// Name cleaning, header-name forming, SEEKSZ and the unit detection.
#include "beneath.hpp"
#include "cli.hpp"
#include "fixtures.hpp"
#include "layout.hpp"
#include "list_extract.hpp"
#include "names.hpp"
#include "platform.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// Runs each case in a fresh working folder, where the cleaned path's folders are made.
class PrepareOutputPath : public testing::Test {
  protected:
    void SetUp() override {
        previous = fs::current_path();
        fs::current_path(scratch.path);
    }
    void TearDown() override {
        fs::current_path(previous);
    }
    ScratchFolder scratch;
    fs::path previous;
};

// Windows drops the trailing dots of a name and refuses a colon in one, so there a few of the
// folders come out differently; the cleaned path is the same everywhere.
constexpr bool windows_names = fs::path::preferred_separator == L'\\';

TEST_F(PrepareOutputPath, CleansAndTheFoldersAreMade) {
    const struct {
        const char* name;
        const char* path;
        std::vector<std::string> folders;
        std::vector<std::string> windows_folders = folders;
        // Windows refuses a colon in a name, before anything is made.
        EntryStatus windows_status = EntryStatus::ready;
    } cases[] = {
        {"\\data\\lvl\\a.bin", "data\\lvl\\a.bin", {"data/", "data/lvl/"}},
        {"\\data/a.bin", "data\\a.bin", {"data/"}},
        {"\\data\\sub/f.bin", "data\\sub\\f.bin", {"data/", "data/sub/"}},
        {"\\..\\..\\x", "x", {}},
        {"\\a\\..\\b", "a\\_.\\b", {"a/", "a/_./"}, {"a/", "a/_/"}},
        {"x/../../etc\\passwd",
         "x\\_.\\_.\\etc\\passwd",
         {"x/", "x/_./", "x/_./_./", "x/_./_./etc/"},
         {"x/", "x/_/", "x/_/_/", "x/_/_/etc/"}},
        {"\\C:\\x", "_:\\x", {"_:/"}, {}, EntryStatus::refused_name},
        {"\\d\\c:x", "d\\_:x", {"d/"}, {}, EntryStatus::refused_name},
        {"\\d\\..x", "d\\_.x", {"d/"}},
        {"\\d\\.\\x", "d\\.\\x", {"d/"}},
        {"/./a/.hidden", "a\\.hidden", {"a/"}},
        {"plain", "plain", {}},
        {"\\..", "", {}},
        {"", "", {}},
        {"\\dir\\", "dir\\", {"dir/"}},
    };
    for (const auto& c : cases) {
        ScratchFolder folder;
        fs::current_path(folder.path);
        char buffer[PATH_LIMIT + 1];
        std::strcpy(buffer, c.name);
        ASSERT_EQ(set_output_folder(), 0);
        const char* path = prepare_output_path(buffer);
        EXPECT_STREQ(path, c.path) << c.name;
        EXPECT_EQ(make_entry_folders(path), windows_names ? c.windows_status : EntryStatus::ready)
            << c.name;
        EXPECT_EQ(tree_listing(folder.path), windows_names ? c.windows_folders : c.folders)
            << c.name;
        fs::current_path(scratch.path);
    }
}

// Windows reads archive names in its code page; in a double-byte one (932), a lead byte needs
// its trail byte. Elsewhere names are bytes.
TEST(ValidInCodePage, ALeadByteNeedsItsTrailByte) {
    const struct {
        const char* name;
        unsigned code_page;
        bool valid;
    } cases[] = {
        {"plain", 932, true},
        {"\x82\xa0", 932, true},
        {"a\x82", 932, false},
        {"\x82 b", 932, false},
        {"\xdc"
         "ber",
         1252, true},
        {"a\x82", 1252, true},
    };
    for (const auto& c : cases) {
        const bool expected = windows_names ? c.valid : true;
        EXPECT_EQ(valid_in_code_page(c.name, std::strlen(c.name), c.code_page), expected)
            << c.name << " in " << c.code_page;
    }
}

TEST(FormHeaderName, ReplacesTheLastDotOfTheLastFourCharacters) {
    const struct {
        const char* archive;
        const char* header;
    } cases[] = {
        {"x.HED", "x.hed"},
        {"x.WAD", "x.hed"},
        {"x", "x.hed"},
        {"x.wa", "x.hed"},
        {"x.tar.gz", "x.tar.hed"},
        {"a.b/c", "a.hed"},
        {"game.hed", "game.hed"},
        {"abcde", "abcde.hed"},
        {".x", ".hed"},
        {"", ".hed"},
        {"a.b.c", "a.b.hed"},
        {"dir.d/game", "dir.d/game.hed"},
    };
    for (const auto& c : cases) {
        char* header = form_header_name(c.archive);
        EXPECT_STREQ(header, c.header) << c.archive;
        // The data file's name is formed in place, in the same buffer.
        form_data_name(header);
        std::string data = c.header;
        data.replace(data.size() - 4, 4, ".wad");
        EXPECT_STREQ(header, data.c_str()) << c.archive;
        std::free(header);
    }
}

TEST(ParseSeekSize, ReadsLikeAtoiAndRefusesValuesOutsideTheRange) {
    const struct {
        const char* text;
        bool accepted;
        std::int32_t value;
    } cases[] = {
        {"2048", true, 2048},     {"1", true, 1},
        {"4096abc", true, 4096},  {"  512", true, 512},
        {"+16", true, 16},        {"2147483647", true, 2147483647},
        {"0x800", false, 0},      {"0", false, 0},
        {"-1", false, 0},         {"abc", false, 0},
        {"", false, 0},           {"99999999999", false, 0},
        {"2147483648", false, 0}, {"-2147483648", false, 0},
        {"- 5", false, 0},
    };
    for (const auto& c : cases) {
        std::int32_t value = -7;
        EXPECT_EQ(parse_seek_size(c.text, &value), c.accepted) << c.text;
        EXPECT_EQ(value, c.accepted ? c.value : -7) << c.text;
    }
}

TEST(DetectSeekSize, SwitchesToBytesOnlyWhenOffsetsLookLikePositions) {
    const struct {
        std::uint32_t offset;
        std::uint32_t prev_size;
        std::int32_t seek_size;
        std::int32_t expected;
    } cases[] = {
        {2048, 100, 2048, 1},       // a byte position past the first entry
        {3, 900, 2048, 2048},       // not above the first entry's size
        {100, 100, 2048, 2048},     // equal is not above
        {5000, 10, 1, 1},           // unit 1: the product never exceeds the offset
        {0x200000, 10, 2048, 2048}, // the 32-bit product wraps to 0
        {0, 0, 2048, 2048},         // a zero offset stays a zero offset
        {0x100000, 10, 4096, 4096}, // wraps to 0 at unit 4096 too
        {0x1FFFFF, 10, 2048, 1},    // just below the wrap
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detect_seek_size(c.offset, c.prev_size, c.seek_size), c.expected)
            << c.offset << " " << c.prev_size << " " << c.seek_size;
    }
}

} // namespace
