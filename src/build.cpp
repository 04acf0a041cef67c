// Building: one entry for every file below the input folder, in the order the walk meets them.
#include "build.hpp"

#include "console_text.hpp"
#include "layout.hpp"
#include "names.hpp"
#include "platform.hpp"
#include "run.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The archive's own two files, then the regular files that standard output and standard error
// write to, where they do: none of them is ever archived, even when it lies below the folder.
static FileIdentity own_files[4];
static std::size_t own_count = 0;
// Bytes written to the data file so far, which is where the next entry's fill begins.
static std::uint64_t wad_position = 0;

// Creates one output file, refusing to replace anything that exists.
static std::FILE* create_output(const char* label, const char* name) {
    print_output("- write %s file %s\n", label, shown_native(name).c_str());
    refuse_device_file(name);
    std::FILE* stream = create_new_file(name);
    if (stream == nullptr) {
        if (errno == EEXIST) {
            tool_error(
                "\nError: the output file already exists, delete it and relaunch this tool\n");
        }
        fatal_error();
    }
    return stream;
}

static void write_bytes(const char* bytes, std::size_t count) {
    if (std::fwrite(bytes, 1, count, run_state.wad_file) != count) {
        fatal_error();
    }
    wad_position += count;
}

// Files at least this large go through the kernel; for smaller ones, the calls it takes cost
// more than copying through the data file's buffer.
static const std::uint64_t KERNEL_COPY_SIZE = 8 * COPY_CHUNK;

// Ends the run for an input file that is not, or no longer, what the enumeration saw.
[[noreturn]] static void changed_while_read(const char* tool_path) {
    tool_error("\nError: %s changed while it was read\n", shown(tool_path).c_str());
}

void copy_in(const char* path, const char* tool_path, std::uint64_t size,
             const FileIdentity& identity) {
    FileInfo info{};
    const int in = open_input_file(path, &info);
    if (in < 0) {
        fatal_error();
    }
    if (!info.regular || !same_file(info.identity, identity)) {
        changed_while_read(tool_path);
    }
    std::uint64_t remaining = size;
    if (size >= KERNEL_COPY_SIZE) {
        if (std::fflush(run_state.wad_file) != 0) {
            fatal_error();
        }
        const std::uint64_t moved = kernel_copy_input(in, run_state.wad_file, size);
        wad_position += moved;
        remaining -= moved;
    }
    // Ordinary reads copy whatever the kernel left; the last of them asks for more than is left,
    // so that a file that grew shows at once. The file ends with a read that brings nothing, or
    // with one that brings fewer bytes than it asked for just as the size is reached, which is
    // where the file system has its end: either must come exactly `size` bytes from the start.
    static char buffer[COPY_CHUNK];
    for (;;) {
        const std::int64_t got = read_input(in, buffer, COPY_CHUNK);
        if (got < 0) {
            fatal_error();
        }
        const auto count = static_cast<std::size_t>(got);
        if (count > remaining) {
            changed_while_read(tool_path); // it holds more than it did
        }
        write_bytes(buffer, count);
        remaining -= count;
        if (count == 0 || (count < COPY_CHUNK && remaining == 0)) {
            break;
        }
    }
    if (remaining != 0) {
        changed_while_read(tool_path); // it holds less than it did
    }
    // A file rewritten in place while it was read holds as many bytes, but not the ones read:
    // its times tell, to the system's finest step.
    FileInfo after{};
    if (input_info(in, &after) != 0) {
        fatal_error();
    }
    if (after.size != info.size || after.modified != info.modified ||
        after.changed != info.changed) {
        changed_while_read(tool_path);
    }
    close_input(in);
}

bool align_entry(std::uint64_t position, std::int32_t seek_size, std::uint64_t* fill,
                 std::uint32_t* units) {
    const auto unit = static_cast<std::uint64_t>(seek_size);
    const std::uint64_t gap = (unit - position % unit) % unit;
    const std::uint64_t offset = (position + gap) / unit;
    if (offset >= END_MARKER) {
        return false; // that offset would read as the end of the table
    }
    *fill = gap;
    *units = static_cast<std::uint32_t>(offset);
    return true;
}

// `path` is the system's path of the file, `tool_path` the same with backslashes; `size` and
// `identity` are what the enumeration saw of it.
static void add_file(const char* path, const char* tool_path, std::uint64_t size,
                     const FileIdentity& identity) {
    if (name_field_size(tool_path) > PATH_LIMIT) {
        tool_error("\nError: the path %s is too long for a wad archive\n",
                   shown(tool_path).c_str());
    }
    if (size > 0xFFFFFFFFU) {
        tool_error("\nError: %s is 4 GiB or larger, too big for a wad archive\n",
                   shown(tool_path).c_str());
    }
    std::uint64_t fill = 0;
    std::uint32_t units = 0;
    if (!align_entry(wad_position, run_state.seek_size, &fill, &units)) {
        tool_error("\nError: the wad file is too big for its offsets, use a larger SEEKSZ\n");
    }
    static const char zeros[COPY_CHUNK] = {};
    for (std::uint64_t left = fill; left > 0;) {
        const std::size_t count = left < COPY_CHUNK ? static_cast<std::size_t>(left) : COPY_CHUNK;
        write_bytes(zeros, count);
        left -= count;
    }
    print_entry_line(wad_position, static_cast<std::uint32_t>(size), tool_path);
    write_u32(run_state.hed_file, units);
    write_u32(run_state.hed_file, static_cast<std::uint32_t>(size));
    write_name_field(run_state.hed_file, tool_path);
    copy_in(path, tool_path, size, identity);
    ++run_state.file_count;
}

// The item's path relative to the input folder, with backslashes: the scan path less "./", in the
// system's form.
static std::string tool_path_of(const std::string& scan_path) {
    std::string tool_path = scan_path.substr(2);
    std::replace(tool_path.begin(), tool_path.end(), PATH_SEPARATOR, '\\');
    return tool_path;
}

// The item's path relative to the input folder, with slashes, as messages name it.
static std::string relative_path(const std::string& scan_path) {
    std::string relative = scan_path.substr(2);
    std::replace(relative.begin(), relative.end(), PATH_SEPARATOR, '/');
    return relative;
}

// The top-level names met so far as the header file stores them, with their leading dots
// dropped, each with the name it came from: only at the top do names lose anything, so only
// there can two of them meet.
static std::map<std::string, std::string> top_level_names;

// Refuses an item whose name could not come back from the archive as it went in. `scan_path`
// ends with the item's name; `length` is the length of its folder's path; `tool_path` is the
// path the archive would store, which `writable` says the code page holds.
static void check_name(const std::string& scan_path, std::size_t length, const char* name,
                       const std::string& tool_path, bool writable) {
    if (!writable) {
        // Named as the folder holds it: the stored form has a '?' for what the code page lacks,
        // which is what a redirected run shows anyway, but a console shows every character.
        tool_error("\nError: the name %s cannot be written in this system's code page\n",
                   shown_native(tool_path_of(scan_path).c_str()).c_str());
    }
    // The name as the header file will hold it: a top-level name loses its leading dots there.
    const std::string stored = stored_path(tool_path.c_str());
    if (NAMES_FOLLOW_WINDOWS_RULES) {
        // What extraction here would refuse is refused before anything of it is written, judged
        // on the name that extraction will read (".con" comes back as "con"), by character.
        const char* last = find_last_separator(stored.c_str());
        const std::size_t leaf =
            last == nullptr ? 0 : static_cast<std::size_t>(last - stored.c_str()) + 1;
        const char* name_read = stored.c_str() + leaf;
        if (holds_character_windows_refuses(name_read, stored.size() - leaf)) {
            tool_error(
                "\nError: the path %s holds a character that Windows does not allow in names\n",
                shown(tool_path.c_str()).c_str());
        }
        if (names_windows_device(name_read, stored.size() - leaf)) {
            tool_error("\nError: the path %s names a Windows device\n",
                       shown(tool_path.c_str()).c_str());
        }
    }
    if (std::strchr(name, '\\') != nullptr) {
        tool_error("\nError: the name %s holds a backslash, which a wad archive reads as a folder "
                   "boundary\n",
                   shown_native(scan_path.c_str() + 2).c_str());
    }
    if (length == 1) {
        const char* top = name + std::strspn(name, ".");
        if (*top == '\0') {
            tool_error("\nError: the name %s is only dots, which a wad archive cannot hold\n",
                       shown_native(name).c_str());
        }
        const auto [met, added] = top_level_names.emplace(top, name);
        if (!added) {
            tool_error("\nError: %s and %s would be stored under one name in a wad archive\n",
                       shown_native(met->second.c_str()).c_str(), shown_native(name).c_str());
        }
    }
    if (NAMES_LOSE_TRAILING_DOTS) {
        const std::size_t size = std::strlen(name);
        if (size > 0 && (name[size - 1] == '.' || name[size - 1] == ' ')) {
            tool_error("\nError: the name %s ends in a dot or a space, which Windows drops\n",
                       shown_native(relative_path(scan_path).c_str()).c_str());
        }
    }
    // Reading cleans every name it reads; a stored name that the cleaning would change would come
    // back elsewhere, perhaps onto another entry. The folders above were checked when they were
    // met, so only this name can differ.
    std::string buffer = stored;
    const std::string extracted = prepare_output_path(buffer.data());
    if (extracted != stored) {
        tool_error("\nError: the name %s would be extracted as %s\n",
                   shown_native(relative_path(scan_path).c_str()).c_str(),
                   shown(extracted.c_str()).c_str());
    }
}

// A folder of the walk: its items as listed, the next one to handle, and the length of its path
// in the scan path.
struct Level {
    std::vector<FolderItem> items;
    std::size_t next;
    std::size_t length;
};

// Beyond this many bytes of a path in the system's form, no archive name can be as short as a
// name field allows (a character of a code page takes no more than four bytes in UTF-8): what is
// found there is a folder, which needs no name of its own, or a file that is too long.
static constexpr std::size_t UNSTORABLE = 4 * PATH_LIMIT;

// Handles one item of the folder at the top of the walk, whose path the scan path now ends with;
// a folder is listed, and becomes the top.
static void handle_item(std::vector<Level>& walk, std::string& scan_path, const FolderItem& item) {
    const std::size_t length = walk.back().length;
    const bool storable = scan_path.size() <= UNSTORABLE || item.kind == ItemKind::file;
    std::string tool_path;
    const bool writable = storable && archive_name(tool_path_of(scan_path).c_str(), &tool_path);
    // The archive's own files and the console's are left out; one that is only taken for the
    // console's, without being shown to be it, is neither left out nor archived unasked.
    if (find_identity(item.identity, own_files, own_count) < own_count) {
        if (identity_told(item.identity)) {
            return;
        }
        tool_error("\nError: the system cannot show whether %s is the tool's own output\n",
                   shown(tool_path.c_str()).c_str());
    }
    if (item.kind != ItemKind::other && storable) {
        check_name(scan_path, length, item.name.c_str(), tool_path, writable);
    }
    if (item.kind == ItemKind::folder) {
        Level level{{}, 0, scan_path.size()};
        const int listed = enter_listing(scan_path, &run_state.find_mode, &level.items);
        if (listed == -2) {
            // The folder that holds it, as the archive would name it; the input folder is ".".
            std::string folder = ".";
            if (length > 2) {
                (void)archive_name(tool_path_of(scan_path.substr(0, length)).c_str(), &folder);
            }
            changed_while_read(folder.c_str());
        }
        if (listed != 0) {
            fatal_error(); // a folder left out would leave its files out without a word
        }
        walk.push_back(std::move(level));
    } else if (item.kind == ItemKind::file) {
        add_file(scan_path.c_str(), tool_path.c_str(), item.size, item.identity);
    } else {
        print_output("- skip %s: not a regular file\n", shown(tool_path.c_str()).c_str());
    }
}

// Walks the folder named by `scan_path` and everything below it, depth first, with the folders on
// the way in a stack of their own: no depth takes more than memory. The one path string is
// shared by every level: each appends a separator and a name and cuts it back.
static void scan_folder(std::string& scan_path) {
    std::vector<Level> walk;
    Level top{{}, 0, scan_path.size()};
    if (enter_listing(scan_path, &run_state.find_mode, &top.items) != 0) {
        fatal_error();
    }
    walk.push_back(std::move(top));
    while (!walk.empty()) {
        Level& level = walk.back();
        scan_path.resize(level.length);
        if (level.next == level.items.size()) {
            leave_listing();
            walk.pop_back();
            continue;
        }
        const FolderItem& item = level.items[level.next++];
        scan_path += PATH_SEPARATOR;
        scan_path += item.name;
        handle_item(walk, scan_path, item);
    }
}

void build_archive(char* header_name, const char* folder) {
    run_state.hed_file = create_output("header", header_name);
    form_data_name(header_name);
    run_state.wad_file = create_output("wad", header_name);
    FileInfo header{};
    FileInfo data{};
    if (stream_info(run_state.hed_file, &header) != 0 ||
        stream_info(run_state.wad_file, &data) != 0) {
        fatal_error();
    }
    own_files[0] = header.identity;
    own_files[1] = data.identity;
    own_count = add_console_files(own_files, 2);

    static char table_buffer[1U << 16U];
    static char data_buffer[1U << 16U];
    std::setvbuf(run_state.hed_file, table_buffer, _IOFBF, sizeof table_buffer);
    std::setvbuf(run_state.wad_file, data_buffer, _IOFBF, sizeof data_buffer);

    enter_folder(folder);

    run_state.file_count = 0;
    wad_position = 0;
    top_level_names.clear();
    std::string scan_path = ".";
    scan_folder(scan_path);

    write_u32(run_state.hed_file, END_MARKER);
    close_stream(run_state.hed_file);
    close_stream(run_state.wad_file);
}
