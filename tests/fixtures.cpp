/*
 * Gives tests their files on disk and the archive bytes to put in them. A scratch folder lives
 * exactly as long as its object, and the file helpers report trouble as GoogleTest failures
 * instead of throwing it to the caller where a stream fails. Header bytes are built bottom up:
 * integers and padded names make entries, and entries plus an optional marker make a header.
 */
#include "fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

ScratchFolder::ScratchFolder() {
    // One generator serves the whole process, so successive folders draw different numbers.
    static std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            fs::temp_directory_path() / ("wadpair-test-" + std::to_string(random()));
        // False means the name is already taken, so another number is tried; any other error
        // throws.
        if (fs::create_directory(candidate)) {
            // Open to every user, so that a case can run the tool without privileges.
            fs::permissions(candidate, fs::perms::all);
            path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch folder");
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // Tests may leave read-only folders behind; make everything writable before removing it.
    for (auto it = fs::recursive_directory_iterator(path, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // A folder gets its permissions before the increment descends into it; the other way
        // round, an unreadable folder could not be opened. Errors are dropped because a destructor
        // must not throw.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path, ignored);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Marks the test failed but lets it run on, with an empty string as the contents.
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed assertion returns from this function only; the caller carries on.
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::vector<std::string> tree_listing(const fs::path& root) {
    std::vector<std::string> items;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        std::string name = item.path().lexically_relative(root).generic_string();
        if (item.is_directory()) {
            name += '/';
        }
        items.push_back(name);
    }
    // Directory iteration has no specified order, so sorting is what makes listings comparable.
    std::sort(items.begin(), items.end());
    return items;
}

std::string le32(std::uint32_t value) {
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8) {
        // Lowest byte first: 0x01020304 becomes 04 03 02 01.
        bytes += static_cast<char>((value >> shift) & 0xFFU);
    }
    return bytes;
}

std::string name_field(const std::string& name) {
    std::string field = name;
    field += '\0';
    // The zero byte is already in, so "abc" takes 4 bytes and "abcd" takes 8.
    while (field.size() % 4 != 0) {
        field += '\0';
    }
    return field;
}

std::string header_bytes(const std::vector<RawEntry>& entries, bool end_marker) {
    std::string bytes;
    for (const RawEntry& entry : entries) {
        bytes += le32(entry.offset) + le32(entry.size) + name_field(entry.name);
    }
    if (end_marker) {
        // The marker stands where the next entry's offset would, with no size or name after it.
        bytes += le32(0xFFFFFFFFU);
    }
    return bytes;
}
