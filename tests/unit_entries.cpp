// Resolving entry paths below the output folder, in the kernel and one component at a time, and
// the names that Windows takes as devices.
#include "beneath.hpp"
#include "fixtures.hpp"
#include "platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/stat.h>

namespace {

TEST(NamesWindowsDevice, MatchesDeviceNamesInAnyCaseWithAnyExtension) {
    const struct {
        const char* component;
        bool device;
    } cases[] = {
        {"CON", true},
        {"con", true},
        {"Prn", true},
        {"aux", true},
        {"NUL", true},
        {"nul.txt", true},
        {"Con .x", true},
        {"NUL  ", true},
        {"nul.", true},
        {"nul...", true},
        {"COM1", true},
        {"com9.log", true},
        {"LPT1", true},
        {"lpt9", true},
        {"CON:", true},
        {"aux.tar.gz", true},
        {"COM0", false},
        {"COM10", false},
        {"LPT", false},
        {"CONX", false},
        {"CON1", false},
        {"NULL", false},
        {" NUL", false},
        {"xnul", false},
        {"nu", false},
        {"", false},
        {"_ON", false},
        {"COMA", false},
        {"console", false},
        {"nul_x", false},
        {"auxiliary", false},
        // The console's own names, and the ports Windows also opens with superscript digits.
        {"CONIN$", true},
        {"conout$", true},
        {"CONOUT$.txt", true},
        {"conin$ ", true},
        {"CONIN", false},
        {"CONOUT$X", false},
        {"CONIN$$", false},
        {"COM\xb9", true},
        {"lpt\xb2.x", true},
        {"LPT\xb3", true},
        {"COM\xb4", false},
        {"COM\xb9\xb9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names_windows_device(c.component, std::strlen(c.component)), c.device)
            << '"' << c.component << '"';
    }
    // Only the given length counts: the component may be followed by the rest of a path.
    EXPECT_TRUE(names_windows_device("CON\\rest", 3));
    EXPECT_FALSE(names_windows_device("CONX\\rest", 4));
}

TEST(HoldsCharacterWindowsRefuses, TheReservedCharactersAndControlBytes) {
    const struct {
        const char* component;
        bool refused;
    } cases[] = {
        {"plain.txt", false}, {"a b", false}, {"caf\xe9", false}, {"a<b", true},     {"a>b", true},
        {"_:", true},         {"a\"b", true}, {"a|b", true},      {"a?", true},      {"*", true},
        {"tab\there", true},  {"\x1f", true}, {"\x7f", false},    {"dots..", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(holds_character_windows_refuses(c.component, std::strlen(c.component)), c.refused)
            << '"' << c.component << '"';
    }
    EXPECT_FALSE(holds_character_windows_refuses("ab:c", 2)); // only the given length counts
}

// out/l1 -> l2 -> ... -> l<count> -> in: a chain of `count` links to the folder out/in.
void make_link_chain(const fs::path& out, int count) {
    const auto link_name = [](int number) {
        std::string name = "l";
        name += std::to_string(number); // GCC 12 warns falsely on "l" + std::to_string(...)
        return name;
    };
    fs::create_directory(out / "in");
    for (int link = 1; link <= count; ++link) {
        fs::create_directory_symlink(link == count ? std::string("in") : link_name(link + 1),
                                     out / link_name(link));
    }
}

std::ptrdiff_t open_descriptors() {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
}

// Each case runs in scratch/out, with scratch/outside beside it, once with the kernel resolving
// the whole path and once walking it one component at a time.
class EntryFolders : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (fs::path::preferred_separator == '\\') {
            GTEST_SKIP() << "symbolic links are not examined on Windows";
        }
        kernel_resolve_allowed = GetParam();
        previous = fs::current_path();
    }
    void TearDown() override {
        kernel_resolve_allowed = true;
        if (!previous.empty()) {
            fs::current_path(previous);
        }
    }
    fs::path previous;
};

TEST_P(EntryFolders, FollowLinksOnlyBelowTheOutputFolder) {
    using Setup = std::function<void(const fs::path& out)>;
    const auto nothing = [](const fs::path&) {};
    const struct {
        const char* what;
        Setup setup;
        const char* path;
        EntryStatus status;
        int error;                          // for EntryStatus::failed
        const char* written_to;             // relative to out, for EntryStatus::ready
        const char* first = nullptr;        // an entry handled just before, if any
        const char* then = nullptr;         // an entry handled just after, if any
        const char* then_written = nullptr; // where that one lands
    } cases[] = {
        {"new folders", nothing, "a\\b\\c\\f", EntryStatus::ready, 0, "a/b/c/f"},
        {"a top-level name", nothing, "f", EntryStatus::ready, 0, "f"},
        {"one new folder below existing ones",
         [](const fs::path& out) { fs::create_directories(out / "a/b"); }, "a\\b\\new\\f",
         EntryStatus::ready, 0, "a/b/new/f"},
        {"new folders below existing ones",
         [](const fs::path& out) { fs::create_directories(out / "a/b/c"); }, "a\\b\\c\\d\\e\\f",
         EntryStatus::ready, 0, "a/b/c/d/e/f"},
        {"empty components", nothing, "a\\\\b\\f", EntryStatus::ready, 0, "a/b/f"},
        {"a link inside",
         [](const fs::path& out) {
             fs::create_directory(out / "in");
             fs::create_directory_symlink("in", out / "a");
         },
         "a\\b\\f", EntryStatus::ready, 0, "in/b/f"},
        {"links through .. that stay inside",
         [](const fs::path& out) {
             fs::create_directories(out / "x/y");
             fs::create_directory_symlink("../y/..", out / "x/y/up");
             fs::create_directory_symlink("x/y/up/y", out / "a");
         },
         "a\\f", EntryStatus::ready, 0, "x/y/f"},
        {"a link through . and ..",
         [](const fs::path& out) {
             fs::create_directories(out / "x");
             fs::create_directories(out / "y");
             fs::create_directory_symlink("./../y", out / "x/l");
         },
         "x\\l\\f", EntryStatus::ready, 0, "y/f"},
        {"a link to the output folder itself",
         [](const fs::path& out) { fs::create_directory_symlink(".", out / "a"); }, "a\\a\\f",
         EntryStatus::ready, 0, "f", nullptr, "a\\b\\g", "b/g"},
        {"a chain of 40 links", [](const fs::path& out) { make_link_chain(out, 40); }, "l1\\f",
         EntryStatus::ready, 0, "in/f"},
        {"a chain of 41 links", [](const fs::path& out) { make_link_chain(out, 41); }, "l1\\f",
         EntryStatus::failed, ELOOP, nullptr},
        {"a kept folder, then a link that climbs above it and stays inside",
         [](const fs::path& out) {
             fs::create_directories(out / "a/b");
             fs::create_directories(out / "c/x");
             fs::create_directory_symlink("../../c", out / "a/b/l");
         },
         "a\\b\\l\\x\\g", EntryStatus::ready, 0, "c/x/g", "a\\b\\f"},
        {"a relative link out",
         [](const fs::path& out) { fs::create_directory_symlink("../outside", out / "a"); }, "a\\f",
         EntryStatus::leaves_folder, 0, nullptr},
        {"an absolute link",
         [](const fs::path& out) { fs::create_directory_symlink(out / "in", out / "a"); }, "a\\f",
         EntryStatus::leaves_folder, 0, nullptr},
        {"a link out and back in",
         [](const fs::path& out) {
             fs::create_directory(out / "in");
             fs::create_directory_symlink("../out/in", out / "a");
         },
         "a\\f", EntryStatus::leaves_folder, 0, nullptr},
        {"a dangling link out, below a new folder",
         [](const fs::path& out) {
             fs::create_directory(out / "a");
             fs::create_directory_symlink("../../outside/made", out / "a/b");
         },
         "a\\b\\c\\f", EntryStatus::leaves_folder, 0, nullptr},
        {"a file where a folder belongs",
         [](const fs::path& out) { write_file(out / "a", "file"); }, "a\\b\\f", EntryStatus::failed,
         ENOTDIR, nullptr},
        {"a dangling link inside",
         [](const fs::path& out) { fs::create_directory_symlink("missing", out / "a"); }, "a\\b\\f",
         EntryStatus::failed, ENOENT, nullptr},
        {"a loop of links",
         [](const fs::path& out) {
             fs::create_directory_symlink("b", out / "a");
             fs::create_directory_symlink("a", out / "b");
         },
         "a\\f", EntryStatus::failed, ELOOP, nullptr},
    };
    // Each case runs first as the first entry, then after an entry whose folder had to be made,
    // when the folders of a path are made one after the other without looking the path up whole.
    for (const auto& c : cases) {
        for (const bool after_made : {false, true}) {
            const std::string what =
                std::string(c.what) + (after_made ? ", after a new folder" : "");
            ScratchFolder scratch;
            const fs::path out = scratch.path / "out";
            fs::create_directories(out);
            fs::create_directories(scratch.path / "outside");
            c.setup(out);
            fs::current_path(out);
            ASSERT_EQ(set_output_folder(), 0);
            if (after_made) {
                ASSERT_EQ(make_entry_folders("new\\f"), EntryStatus::ready);
            }
            if (c.first != nullptr) {
                ASSERT_EQ(make_entry_folders(c.first), EntryStatus::ready) << what;
            }
            errno = 0;
            const EntryStatus status = make_entry_folders(c.path);
            EXPECT_EQ(status, c.status) << what;
            if (c.status == EntryStatus::failed) {
                EXPECT_EQ(errno, c.error) << what;
            }
            if (status == EntryStatus::ready && c.written_to != nullptr) {
                EntryFile file;
                ASSERT_EQ(create_entry_file(c.path, nullptr, 0, &file), EntryStatus::ready) << what;
                std::fputs("bytes", file.stream);
                std::fclose(file.stream);
                EXPECT_EQ(read_file(out / c.written_to), "bytes") << what;
            }
            if (c.then != nullptr) {
                ASSERT_EQ(make_entry_folders(c.then), EntryStatus::ready) << what;
                EntryFile file;
                ASSERT_EQ(create_entry_file(c.then, nullptr, 0, &file), EntryStatus::ready) << what;
                std::fputs("more", file.stream);
                std::fclose(file.stream);
                EXPECT_EQ(read_file(out / c.then_written), "more") << what;
            }
            EXPECT_TRUE(fs::is_empty(scratch.path / "outside")) << what;
            fs::current_path(previous);
        }
    }
}

// The folder of the entry before is kept for the next entry of the same folder; one of another
// folder is looked up again, even where its path only begins like the kept one.
TEST_P(EntryFolders, KeepTheFolderOfThePreviousEntry) {
    ScratchFolder scratch;
    fs::current_path(scratch.path);
    ASSERT_EQ(set_output_folder(), 0);
    const char* paths[] = {"a\\bc\\f", "a\\bc\\g", "a\\b\\h", "a\\bc\\i", "j", "a\\b\\k"};
    for (const char* path : paths) {
        ASSERT_EQ(make_entry_folders(path), EntryStatus::ready) << path;
        EntryFile file;
        ASSERT_EQ(create_entry_file(path, nullptr, 0, &file), EntryStatus::ready) << path;
        std::fclose(file.stream);
    }
    EXPECT_EQ(tree_listing(scratch.path),
              (std::vector<std::string>{"a/", "a/b/", "a/b/h", "a/b/k", "a/bc/", "a/bc/f", "a/bc/g",
                                        "a/bc/i", "j"}));
}

// A deep path keeps only so many of its folders open, and the folders let go still lead the
// entries that come back to them.
TEST_P(EntryFolders, KeepFewFoldersOpenOnADeepPath) {
    if (!fs::is_directory("/proc/self/fd")) {
        GTEST_SKIP() << "no /proc/self/fd to count descriptors";
    }
    ScratchFolder scratch;
    fs::current_path(scratch.path);
    ASSERT_EQ(set_output_folder(), 0);
    const auto before = open_descriptors();
    std::string deep;
    for (int level = 0; level < 100; ++level) {
        deep += "d\\";
    }
    const std::string paths[] = {deep + "f", "d\\d\\d\\g", deep + "h", "d\\i"};
    std::ptrdiff_t most = 0;
    for (const std::string& path : paths) {
        ASSERT_EQ(make_entry_folders(path.c_str()), EntryStatus::ready) << path;
        EntryFile file;
        ASSERT_EQ(create_entry_file(path.c_str(), nullptr, 0, &file), EntryStatus::ready) << path;
        std::fclose(file.stream);
        most = std::max(most, open_descriptors() - before);
    }
    EXPECT_EQ(most, 32); // the folders kept below the output folder, and no more
    std::string native = deep;
    std::replace(native.begin(), native.end(), '\\', '/');
    EXPECT_TRUE(fs::exists(native + "f"));
    EXPECT_TRUE(fs::exists(native + "h"));
    EXPECT_TRUE(fs::exists("d/d/d/g"));
    EXPECT_TRUE(fs::exists("d/i"));
}

// However the path was resolved, through links that climb with "..", the folder reached is the
// one descriptor left open for it.
TEST_P(EntryFolders, LeaveOneDescriptorForTheFolderReached) {
    if (!fs::is_directory("/proc/self/fd")) {
        GTEST_SKIP() << "no /proc/self/fd to count descriptors";
    }
    ScratchFolder scratch;
    fs::create_directories(scratch.path / "x/y/z");
    fs::create_directory_symlink("../../y/z/../..", scratch.path / "x/y/z/up");
    fs::create_directory_symlink("x/y/z/up/y/z/up/y", scratch.path / "a");
    fs::current_path(scratch.path);
    ASSERT_EQ(set_output_folder(), 0);
    const auto before = open_descriptors();
    ASSERT_EQ(make_entry_folders("a\\z\\f"), EntryStatus::ready);
    EXPECT_EQ(open_descriptors() - before, 1);
    EntryFile file;
    ASSERT_EQ(create_entry_file("a\\z\\f", nullptr, 0, &file), EntryStatus::ready);
    std::fclose(file.stream);
    EXPECT_TRUE(fs::exists(scratch.path / "x/y/z/f"));
}

// Folders are made as any program makes them: all rights, less what the umask takes away.
TEST_P(EntryFolders, MadeFoldersTakeTheUmask) {
    ScratchFolder scratch;
    fs::current_path(scratch.path);
    const auto previous_mask = umask(002);
    ASSERT_EQ(set_output_folder(), 0);
    const EntryStatus status = make_entry_folders("a\\b\\f");
    umask(previous_mask);
    ASSERT_EQ(status, EntryStatus::ready);
    for (const char* folder : {"a", "a/b"}) {
        EXPECT_EQ(fs::status(scratch.path / folder).permissions(),
                  fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                      fs::perms::others_exec)
            << folder;
    }
}

INSTANTIATE_TEST_SUITE_P(Resolution, EntryFolders, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "InTheKernel" : "OneComponentAtATime";
                         });

} // namespace
