// Listing and extraction share one walk over the table; listing just writes no files.
#include "list_extract.hpp"

#include "platform.hpp"

#include <cerrno>
#include <cstring>

std::int32_t detect_seek_size(std::uint32_t offset, std::uint32_t prev_size,
                              std::int32_t seek_size) {
    // The detection judges the product wrapped to 32 bits, on purpose; only the entry's byte
    // position itself is computed in full.
    const std::uint32_t product = offset * static_cast<std::uint32_t>(seek_size);
    if (offset < product && offset > prev_size) {
        return 1;
    }
    return seek_size;
}

static bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// Only a component's first character ever changes: a drive designator ("C:") and a parent
// reference ("..", "..x") lose their meaning.
static void clean_component(char* component) {
    if (component[0] == '\0') {
        return;
    }
    if (component[1] == ':' || (component[0] == '.' && component[1] == '.')) {
        component[0] = '_';
    }
}

// The previous name's cleaned path. Names in a table mostly share their folders with the name
// before, and those folders need not be made again.
static char made_path[PATH_LIMIT + 1];
static std::size_t made_length = 0;

// Whether the folder path[0, length) was made (or tried) for the previous name.
static bool made_before(const char* path, std::size_t length) {
    return length < made_length && made_path[length] == '\\' &&
           std::memcmp(path, made_path, length) == 0;
}

char* prepare_output_path(char* name) {
    char* path = name;
    while (*path == '.' || is_separator(*path)) {
        ++path;
    }
    char* component = path;
    for (;;) {
        clean_component(component);
        char* separator = component;
        while (*separator != '\0' && !is_separator(*separator)) {
            ++separator;
        }
        if (*separator == '\0') {
            made_length = static_cast<std::size_t>(separator - path);
            std::memcpy(made_path, path, made_length + 1);
            return path;
        }
        *separator = '\0';
        if (!made_before(path, static_cast<std::size_t>(separator - path))) {
            (void)make_folder(path); // an existing folder is fine; a real failure shows at the file
        }
        *separator = '\\';
        component = separator + 1;
    }
}

// The pair being read: no entry may write over either of its files.
static FileIdentity archive_files[2];

// Where the current entry's bytes begin, and where the data file's stream stands. The kernel
// copy reads at a position of its own, so the stream is moved only when it is read itself.
static std::uint64_t entry_position = 0;
static std::uint64_t stream_position = 0;
static bool stream_positioned = false;

static void move_stream(std::uint64_t position) {
    if (!stream_positioned || position != stream_position) {
        if (seek_to(run_state.wad_file, position) != 0) {
            fatal_error();
        }
        stream_positioned = true;
        stream_position = position;
    }
}

void start_reading() {
    made_length = 0;
    stream_positioned = false;
    stream_position = 0;
}

void seek_data_file(std::uint64_t position) {
    entry_position = position;
    // A data file that cannot be positioned (a pipe, say) fails at the first entry, as it must;
    // once a seek has worked, none to a 64-bit position below 2^63 can fail, so the later ones
    // are left to the reads that need them.
    if (!stream_positioned) {
        move_stream(position);
    }
}

void copy_out(const char* path, std::uint32_t size) {
    std::FILE* out = open_for_writing(path, archive_files, 2);
    if (out == nullptr) {
        if (errno == EEXIST) {
            tool_error("\nError: the entry would overwrite the archive itself\n");
        }
        fatal_error();
    }
    // Writes go out a chunk at a time anyway; a buffer would only cost a status call to size it.
    std::setvbuf(out, nullptr, _IONBF, 0);

    // The kernel moves what it can straight from the data file; ordinary reads take over where
    // it stops, and they alone decide that the data file has ended.
    std::uint64_t position = entry_position;
    std::uint32_t remaining =
        size - static_cast<std::uint32_t>(kernel_copy(run_state.wad_file, &position, out, size));
    if (remaining > 0) {
        move_stream(position);
    }
    static char buffer[COPY_CHUNK];
    while (remaining > 0) {
        const std::size_t wanted = remaining < COPY_CHUNK ? remaining : COPY_CHUNK;
        const std::size_t got = std::fread(buffer, 1, wanted, run_state.wad_file);
        stream_position += got;
        if (got > 0 && std::fwrite(buffer, 1, got, out) != got) {
            fatal_error();
        }
        if (got < wanted) {
            if (std::ferror(run_state.wad_file) != 0) {
                fatal_error();
            }
            close_stream(out); // keep what the data file had
            tool_error("\nError: the wad file ends inside this entry\n");
        }
        remaining -= static_cast<std::uint32_t>(got);
    }
    close_stream(out);
}

static std::FILE* open_for_reading(const char* label, const char* name) {
    std::printf("- read %s file %s\n", label, name);
    std::FILE* stream = std::fopen(name, "rb");
    if (stream == nullptr) {
        fatal_error();
    }
    return stream;
}

void list_or_extract(char* header_name, const char* folder) {
    run_state.hed_file = open_for_reading("header", header_name);
    form_data_name(header_name);
    run_state.wad_file = open_for_reading("wad", header_name);

    if (stream_identity(run_state.hed_file, &archive_files[0]) != 0 ||
        stream_identity(run_state.wad_file, &archive_files[1]) != 0) {
        fatal_error();
    }

    enter_folder(folder);

    // Reads of the data file go straight to the caller's buffer; a stream buffer would be
    // refilled after every seek. The table is read in large pieces.
    std::setvbuf(run_state.wad_file, nullptr, _IONBF, 0);
    static char table_buffer[1U << 16U];
    std::setvbuf(run_state.hed_file, table_buffer, _IOFBF, sizeof table_buffer);
    start_reading();

    static char name[PATH_LIMIT + 1];
    run_state.file_count = 0;
    std::uint32_t prev_size = 0;
    while (std::feof(run_state.hed_file) == 0) {
        const std::uint32_t offset = read_u32(run_state.hed_file);
        if (offset == END_MARKER) {
            break;
        }
        if (run_state.file_count == 1) {
            run_state.seek_size = detect_seek_size(offset, prev_size, run_state.seek_size);
        }
        const std::uint64_t byte_offset =
            static_cast<std::uint64_t>(offset) * static_cast<std::uint64_t>(run_state.seek_size);
        const std::uint32_t size = read_u32(run_state.hed_file);
        read_name_field(run_state.hed_file, name, PATH_LIMIT);
        const char* path = prepare_output_path(name);
        print_entry_line(byte_offset, size, path);

        seek_data_file(byte_offset);
        if (!run_state.list_only) {
            copy_out(path, size);
        }
        ++run_state.file_count;
        prev_size = size;
    }
    close_stream(run_state.hed_file);
    close_stream(run_state.wad_file);
}
