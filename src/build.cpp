// Building: one entry for every file below the input folder, in the order the walk meets them.
#include "build.hpp"

#include "platform.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

// The archive's own two files; they are never archived, even when they lie below the folder.
static FileIdentity own_files[2];
// Bytes written to the data file so far, which is where the next entry's fill begins.
static std::uint64_t wad_position = 0;

// Creates one output file, refusing to replace anything that exists.
static std::FILE* create_output(const char* label, const char* name) {
    std::printf("- write %s file %s\n", label, name);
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

void copy_in(const char* path, std::uint64_t size) {
    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr) {
        fatal_error();
    }
    // Reads go straight to our buffer; a stream buffer would only cost a status call to size it.
    std::setvbuf(in, nullptr, _IONBF, 0);
    if (size >= KERNEL_COPY_SIZE) {
        if (std::fflush(run_state.wad_file) != 0) {
            fatal_error();
        }
        wad_position += kernel_copy(in, nullptr, run_state.wad_file, UINT64_MAX);
    }
    // Whatever the kernel left, ordinary reads copy, until one brings nothing.
    static char buffer[COPY_CHUNK];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, COPY_CHUNK, in);
        if (got == 0) {
            break;
        }
        write_bytes(buffer, got);
        if (got < COPY_CHUNK && std::feof(in) != 0) {
            break; // that read met the end already
        }
    }
    if (std::ferror(in) != 0) {
        fatal_error();
    }
    std::fclose(in);
}

bool align_entry(std::uint64_t position, std::int32_t seek_size, std::uint64_t* fill,
                 std::uint32_t* units) {
    const auto unit = static_cast<std::uint64_t>(seek_size);
    const std::uint64_t gap = (unit - position % unit) % unit;
    const std::uint64_t offset = (position + gap) / unit;
    if (offset > 0xFFFFFFFFU) {
        return false;
    }
    *fill = gap;
    *units = static_cast<std::uint32_t>(offset);
    return true;
}

// `path` is the system's path of the file, `tool_path` the same with backslashes.
static void add_file(const char* path, const char* tool_path, std::uint64_t size) {
    if (name_field_size(tool_path) > PATH_LIMIT) {
        tool_error("\nError: the path %s is too long for a wad archive\n", tool_path);
    }
    if (size > 0xFFFFFFFFU) {
        tool_error("\nError: %s is 4 GiB or larger, too big for a wad archive\n", tool_path);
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
    copy_in(path, size);
    ++run_state.file_count;
}

// The item's path relative to the input folder, with backslashes: the scan path less "./".
static std::string tool_path_of(const std::string& scan_path) {
    std::string tool_path = scan_path.substr(2);
    std::replace(tool_path.begin(), tool_path.end(), PATH_SEPARATOR, '\\');
    return tool_path;
}

// Walks the folder named by `scan_path` and everything below it, depth first. The one path
// string is shared by every level: each appends a separator and a name and cuts it back.
static void scan_folder(std::string& scan_path) {
    const std::size_t length = scan_path.size();
    const int status = for_each_item(scan_path, &run_state.find_mode, [&](const FolderItem& item) {
        if (same_file(item.identity, own_files[0]) || same_file(item.identity, own_files[1])) {
            return;
        }
        scan_path.resize(length);
        scan_path += PATH_SEPARATOR;
        scan_path += item.name;
        if (item.kind == ItemKind::folder) {
            scan_folder(scan_path);
        } else if (item.kind == ItemKind::file) {
            add_file(scan_path.c_str(), tool_path_of(scan_path).c_str(), item.size);
        } else {
            std::printf("- skip %s: not a regular file\n", tool_path_of(scan_path).c_str());
        }
    });
    scan_path.resize(length);
    if (status != 0) {
        fatal_error(); // a folder left out would leave its files out without a word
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

    static char table_buffer[1U << 16U];
    static char data_buffer[1U << 16U];
    std::setvbuf(run_state.hed_file, table_buffer, _IOFBF, sizeof table_buffer);
    std::setvbuf(run_state.wad_file, data_buffer, _IOFBF, sizeof data_buffer);

    enter_folder(folder);

    run_state.file_count = 0;
    wad_position = 0;
    std::string scan_path = ".";
    scan_folder(scan_path);

    write_u32(run_state.hed_file, END_MARKER);
    close_stream(run_state.hed_file);
    close_stream(run_state.wad_file);
}
