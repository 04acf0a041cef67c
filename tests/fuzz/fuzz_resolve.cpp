// Fuzzes the resolution of entry paths against what already stands in the output folder: folders,
// files, hard links, and symbolic links that lead inside, out, in loops and nowhere. Each input is
// extracted (or listed) twice from the same starting state, once with the kernel resolving the
// paths and once with the walk one component at a time. Both runs must leave everything outside
// the output folder as it was, and must agree: the same console lines, the same status, the same
// tree. A run that succeeds must have every entry it counted at its path, with its bytes.
//
// Input, one byte at a time: the count of items to lay out; for each, its kind and its path; the
// mode (bit 0: listing) and the count of entries; for each, its path's shape, its components and
// its size; the rest is the data file, read with unit 1.
#include "beneath.hpp"
#include "fuzz_child.hpp"
#include "fuzz_support.hpp"
#include "list_extract.hpp"
#include "platform.hpp"
#include "run.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static fs::path scratch;
static fs::path console; // beside the watched folders, not inside them

// With WADPAIR_FUZZ_UNPRIVILEGED set in the environment, a fuzzer started as root runs the tool
// as the user nobody, so that the modes of the folders laid out count: a folder that may not be
// searched or written stops both ways of resolving alike.
static bool unprivileged = false;
static const uid_t NOBODY = 65534;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    unprivileged = std::getenv("WADPAIR_FUZZ_UNPRIVILEGED") != nullptr && geteuid() == 0;
    scratch = make_watched_scratch();
    console = fs::temp_directory_path() / ("wadpair-fuzz-" + std::to_string(getpid()));
    prepare_child_runs();
    return 0;
}

// The input, read from the front; past its end every byte reads as zero.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::uint8_t next() {
        if (size == 0) {
            return 0;
        }
        --size;
        return *data++;
    }
};

static std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

static void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Few names, so that the table and the layout meet often.
static const char* const NAMES[] = {"a", "b", "c"};

static std::string layout_path(std::uint8_t shape) {
    std::string path = NAMES[(shape >> 2U) % 3];
    for (unsigned level = 1; level <= (shape & 3U) % 3; ++level) {
        path += '/';
        path += NAMES[(shape >> (2U + 2U * level)) % 3];
    }
    return path;
}

// Lays out the output folder and the folder beside it, the same way for the same input.
static void lay_out(Input& input) {
    const fs::path out = scratch / "out";
    const fs::path outside = scratch / "outside";
    fs::create_directories(out);
    fs::create_directories(outside / "dir");
    write_bytes(outside / "victim", "victim");
    const std::string targets[] = {
        "a",
        "b/c",
        ".",
        "..",
        "../..",
        "../outside",
        "../../outside",
        "./../a",
        "b/../..",
        "nowhere",
        "a/../../out/b",
        (outside / "dir").string(),
        (out / "a").string(),
        "../outside/victim",
        "c",
        "b/../c",
    };
    // The modes a folder laid out may have: most may be written; some may not be listed, searched
    // or written. They count only when the tool runs without privileges.
    static const fs::perms MODES[] = {
        fs::perms::all,
        fs::perms::all,
        fs::perms::all,
        fs::perms::none,
        fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
        fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_write |
            fs::perms::group_exec | fs::perms::others_write | fs::perms::others_exec,
        fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
            fs::perms::group_write | fs::perms::others_read | fs::perms::others_write,
    };
    fs::permissions(out, fs::perms::all);
    const unsigned items = input.next() % 10;
    for (unsigned item = 0; item < items; ++item) {
        const std::uint8_t kind = input.next();
        const fs::path relative = layout_path(input.next());
        // An item whose place is taken, or whose way there runs through anything but a real
        // folder, is left out: laying out follows no link.
        std::error_code ignored;
        fs::path folder = out;
        bool reachable = true;
        for (const fs::path& step : relative.parent_path()) {
            folder /= step;
            const fs::file_type type = fs::symlink_status(folder, ignored).type();
            if (type == fs::file_type::not_found) {
                fs::create_directory(folder, ignored);
                fs::permissions(folder, fs::perms::all, ignored);
            } else if (type != fs::file_type::directory) {
                reachable = false;
                break;
            }
        }
        if (!reachable) {
            continue;
        }
        const fs::path path = out / relative;
        switch (kind % 6) {
        case 0:
            if (fs::create_directory(path, ignored)) {
                fs::permissions(path, MODES[(kind / 6U) % std::size(MODES)], ignored);
            }
            break;
        case 1:
            if (fs::symlink_status(path, ignored).type() == fs::file_type::not_found) {
                write_bytes(path, "old");
            }
            break;
        case 2:
            fs::create_hard_link(outside / "victim", path, ignored);
            break;
        default:
            fs::create_symlink(targets[(kind / 6U) % std::size(targets)], path, ignored);
            break;
        }
    }
}

// What a tree holds, without following links: every item's kind, link target or bytes, and with
// `names`, the count of a file's names (which a hard link elsewhere changes).
static std::map<std::string, std::string> snapshot(const fs::path& root, bool names) {
    std::map<std::string, std::string> items;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path& path = it->path();
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0) {
            broken("cannot examine " + path.string());
        }
        std::string what;
        if (S_ISLNK(status.st_mode)) {
            what = "link to " + fs::read_symlink(path).string();
        } else if (S_ISDIR(status.st_mode)) {
            what = "folder";
        } else {
            what = "file: " + read_bytes(path);
            if (names) {
                what += ", names: " + std::to_string(status.st_nlink);
            }
        }
        items[path.lexically_relative(root).string()] = what;
    }
    return items;
}

// After a run that succeeded: every entry it printed is at its path, with its bytes (the last
// entry of a path, where a path repeats, replaced the file of the ones before).
static void check_entries_at_paths(const std::string& console_out, const std::string& data,
                                   bool in_kernel) {
    std::map<std::string, std::string> expected;
    for (std::size_t at = 0; at < console_out.size();) {
        std::size_t end = console_out.find('\n', at);
        if (end == std::string::npos) {
            end = console_out.size();
        }
        const std::string line = console_out.substr(at, end - at);
        at = end + 1;
        // " %08x  %08x  path": the table's lines, and nothing else, begin with a blank and a digit.
        if (line.size() < 22 || line[0] != ' ' || std::isxdigit(line[1]) == 0) {
            continue;
        }
        const std::size_t position = std::stoul(line.substr(1, 8), nullptr, 16);
        const std::size_t length = std::stoul(line.substr(11, 8), nullptr, 16);
        std::string path = line.substr(21);
        std::replace(path.begin(), path.end(), '\\', '/');
        expected[path] = data.substr(position, length);
    }
    for (const auto& [path, bytes] : expected) {
        const fs::path file = scratch / "out" / path;
        std::error_code error;
        if (!fs::is_regular_file(file, error) || read_bytes(file) != bytes) {
            broken("a run that succeeded, resolving " +
                   std::string(in_kernel ? "in the kernel" : "by the walk") + ", left " + path +
                   " without its bytes");
        }
    }
}

struct Outcome {
    int status;
    std::string out;
    std::string err;
    std::map<std::string, std::string> tree;
};

static Outcome extract(const std::string& header, const std::string& data, bool list_only,
                       Input layout, bool in_kernel) {
    empty_folder(scratch);
    write_bytes(scratch / "game.hed", header);
    write_bytes(scratch / "game.wad", data);
    lay_out(layout);
    const auto outside_before = snapshot(scratch / "outside", false);
    const fs::path out = console.string() + ".out";
    const fs::path err = console.string() + ".err";
    const int status = run_in_child(scratch, out, err, [&] {
        if (unprivileged &&
            (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) {
            std::_Exit(2);
        }
        kernel_resolve_allowed = in_kernel;
        run_state.seek_size = 1;
        run_state.list_only = list_only;
        char header_name[] = "game.hed";
        list_or_extract(header_name, "out");
    });
    if (snapshot(scratch / "outside", false) != outside_before) {
        broken(std::string("something outside changed, resolving ") +
               (in_kernel ? "in the kernel" : "by the walk"));
    }
    for (const auto& item : fs::directory_iterator(scratch)) {
        const std::string name = item.path().filename().string();
        if (name != "game.hed" && name != "game.wad" && name != "out" && name != "outside") {
            broken("an item appeared beside the output folder: " + name);
        }
    }
    check_nothing_above(scratch);
    const std::string console_out = read_bytes(out);
    if (status == 0 && !list_only) {
        check_entries_at_paths(console_out, data, in_kernel);
    }
    return {status, console_out, read_bytes(err), snapshot(scratch / "out", true)};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    Input input{bytes, size};
    const Input layout = input;
    // The layout's bytes are read once here to find where the table begins.
    empty_folder(scratch);
    lay_out(input);

    static const char* const COMPONENTS[] = {"a", "b", "c", "..", ".", "d"};
    const std::uint8_t mode = input.next();
    const bool list_only = (mode & 1U) != 0;
    const unsigned entries = 1 + (mode >> 1U) % 6;
    struct Entry {
        std::uint32_t offset;
        std::uint32_t size;
        std::string name;
    };
    std::vector<Entry> table;
    std::uint32_t offset = 0;
    for (unsigned entry = 0; entry < entries; ++entry) {
        const std::uint8_t shape = input.next();
        std::string name;
        for (unsigned level = 0; level <= (shape & 3U); ++level) {
            name += (shape >> (2U + level)) & 1U ? '/' : '\\';
            name += COMPONENTS[input.next() % std::size(COMPONENTS)];
        }
        const std::uint32_t entry_size = input.next() % 5;
        table.push_back({offset, entry_size, name});
        offset += entry_size;
    }
    std::string header;
    for (const Entry& entry : table) {
        for (const std::uint32_t field : {entry.offset, entry.size}) {
            for (unsigned shift = 0; shift < 32; shift += 8) {
                header += static_cast<char>((field >> shift) & 0xFFU);
            }
        }
        header += entry.name;
        header += '\0';
        while (header.size() % 4 != 0) {
            header += '\0';
        }
    }
    header += "\xFF\xFF\xFF\xFF";
    const std::string data(reinterpret_cast<const char*>(input.data), input.size);

    const Outcome kernel = extract(header, data, list_only, layout, true);
    const Outcome walk = extract(header, data, list_only, layout, false);
    if (kernel.status != walk.status || kernel.out != walk.out || kernel.err != walk.err) {
        broken("the two ways of resolving ended differently:\n" + kernel.out + kernel.err +
               "\n----\n" + walk.out + walk.err);
    }
    if (kernel.tree != walk.tree) {
        broken("the two ways of resolving left different trees");
    }
    return 0;
}
