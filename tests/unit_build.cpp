// The building side's pure rules: entry alignment and the order of names.
#include "build.hpp"
#include "platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The largest 32-bit offset is the table's end marker, so the last offset an entry may take is
// the one below it.
TEST(AlignEntry, FillsToTheNextMultipleAndRefusesOffsetsFrom32BitsEndMarker) {
    const struct {
        std::uint64_t position;
        std::int32_t seek_size;
        bool fits;
        std::uint64_t fill;
        std::uint32_t units;
    } cases[] = {
        {0, 2048, true, 0, 0},
        {100, 2048, true, 1948, 1},
        {2048, 2048, true, 0, 1},
        {2049, 2048, true, 2047, 2},
        {102, 1, true, 0, 102},
        {0xFFFFFFFEULL, 1, true, 0, 0xFFFFFFFEU},
        {0xFFFFFFFFULL, 1, false, 0, 0},
        {0x100000000ULL, 1, false, 0, 0},
        {0xFFFFFFFEULL * 2048, 2048, true, 0, 0xFFFFFFFEU},
        {0xFFFFFFFEULL * 2048 + 1, 2048, false, 0, 0},
        {0xFFFFFFFFULL * 2048, 2048, false, 0, 0},
        {0x100000000ULL, 2147483647, true, 2147483645, 3},
    };
    for (const auto& c : cases) {
        std::uint64_t fill = 99;
        std::uint32_t units = 99;
        EXPECT_EQ(align_entry(c.position, c.seek_size, &fill, &units), c.fits) << c.position;
        if (c.fits) {
            EXPECT_EQ(fill, c.fill) << c.position;
            EXPECT_EQ(units, c.units) << c.position;
        }
    }
}

TEST(CompareNamesNtfs, FoldsLettersThenBreaksTiesByRawBytes) {
    std::vector<std::string> names = {"b", "a_b", "ab", "Ab", "A", "~", "[", "\xE9", "Z", "a"};
    std::sort(names.begin(), names.end(), [](const std::string& l, const std::string& r) {
        return compare_names_ntfs(l.c_str(), r.c_str()) < 0;
    });
    // '[' and '_' sort after the letters once a-z are taken as A-Z; bytes above 0x7F come last.
    EXPECT_EQ(names,
              (std::vector<std::string>{"A", "a", "Ab", "ab", "a_b", "b", "Z", "[", "~", "\xE9"}));
    EXPECT_EQ(compare_names_ntfs("same", "same"), 0);
    // z folds to Z, which sorts before the signs between Z and a.
    std::vector<std::string> signs = {"`", "_", "z", "[", "y"};
    std::sort(signs.begin(), signs.end(), [](const std::string& l, const std::string& r) {
        return compare_names_ntfs(l.c_str(), r.c_str()) < 0;
    });
    EXPECT_EQ(signs, (std::vector<std::string>{"y", "z", "[", "_", "`"}));
    EXPECT_LT(compare_names_ntfs("abc", "ABCD"), 0);
}

} // namespace
