// Listing and extraction share one walk over the table; listing just writes no files.
#include "list_extract.hpp"

#include "beneath.hpp"
#include "console_text.hpp"
#include "layout.hpp"
#include "names.hpp"
#include "platform.hpp"
#include "run.hpp"

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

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

// The files no entry may write over: the pair being read, then the regular files that standard
// output and standard error write to, where they do.
static FileIdentity kept_files[4];
static std::size_t kept_count = 0;

// The files this run made, by identity, each with the path of the entry that made it (an offset
// into made_paths, where the paths follow one another, each with its terminator). Each file's
// identity comes from the descriptor it was opened with, so recognising one costs the same
// whatever came before it. A new file may be left unidentified instead, in the list of its
// folder: its identity is asked, by its name, only once something as new as it stands at a later
// entry's name in that folder, and then for every file of the list at once.
using IdentityKey = std::pair<std::uint64_t, std::uint64_t>;
static std::map<IdentityKey, std::size_t> made_files;
static std::map<IdentityKey, std::vector<std::size_t>> unidentified_files;
static std::string made_paths;

// What is known of the data file, and where the current entry's bytes begin.
static bool data_sized = false;
static std::uint64_t data_size = 0;
static std::uint64_t entry_position = 0;

void start_reading(const FileInfo& data) {
    if (set_output_folder() != 0) {
        fatal_error();
    }
    made_files.clear();
    unidentified_files.clear();
    made_paths.clear();
    kept_files[1] = data.identity;
    kept_count = add_console_files(kept_files, 2);
    data_sized = data.sized;
    data_size = data.size;
}

void seek_data_file(std::uint64_t position) {
    entry_position = position;
    // A regular file or a block device can always be positioned where it holds a byte. Anywhere
    // else the seek itself must tell; a pipe fails at the first entry, and a position beyond what
    // the file system allows fails at its own entry.
    if (data_sized && position < data_size) {
        return;
    }
    if (seek_to(run_state.wad_file, position) != 0) {
        fatal_error();
    }
}

// Whether the data file is known to end before the current entry's last byte: a regular file or
// a block device, measured once at its opening. Such an entry is refused before anything is written
// at its name; a data file that shrinks while it is read is caught by the copy itself.
static bool entry_past_data_end(std::uint32_t size) {
    return data_sized && size > 0 &&
           (entry_position >= data_size || size > data_size - entry_position);
}

[[noreturn]] static void refuse_short_entry() {
    tool_error("\nError: the wad file ends inside this entry\n");
}

[[noreturn]] static void refuse_leaving(const char* path) {
    tool_error("\nError: the path %s leads out of the folder through a symbolic link\n",
               shown(path).c_str());
}

[[noreturn]] static void refuse_other_name(const char* path) {
    tool_error("\nError: the path %s leads to a file under another name\n", shown(path).c_str());
}

[[noreturn]] static void refuse_unconfirmed(const char* path) {
    tool_error("\nError: the system cannot show that the path %s stays inside the folder\n",
               shown(path).c_str());
}

void make_output_folders(const char* path) {
    switch (make_entry_folders(path)) {
    case EntryStatus::ready:
        return;
    case EntryStatus::leaves_folder:
        refuse_leaving(path);
    case EntryStatus::unconfirmed:
        refuse_unconfirmed(path);
    case EntryStatus::other_name:
        refuse_other_name(path); // a folder reached by a folded name, where that proves nothing
    case EntryStatus::names_device:
        tool_error("\nError: the path %s names a Windows device\n", shown(path).c_str());
    case EntryStatus::refused_name:
        tool_error("\nError: the path %s holds a character that Windows does not allow in names\n",
                   shown(path).c_str());
    case EntryStatus::unreadable_name:
        tool_error("\nError: the path %s cannot be read in this system's code page\n",
                   shown(path).c_str());
    case EntryStatus::unstable_name:
        tool_error("\nError: the path %s holds a character that this system's code page writes "
                   "with other bytes\n",
                   shown(path).c_str());
    default:
        // Listing lets a folder that cannot be made pass, as it makes no file in it; running
        // out of descriptors or memory is no such folder.
        if (!run_state.list_only || errno == EMFILE || errno == ENFILE || errno == ENOMEM) {
            fatal_error();
        }
    }
}

// Identifies the files left unidentified in the folder of the current entry, `folder`, by their
// names there. Each file is identified once at most: those made later wait for the next time.
static void identify_files_in(const FileIdentity& folder) {
    const auto listed = unidentified_files.find({folder.volume, folder.index});
    if (listed == unidentified_files.end()) {
        return;
    }
    for (const std::size_t offset : listed->second) {
        FileIdentity identity{};
        const int found = identify_earlier_file(made_paths.c_str() + offset, &identity);
        if (found < 0) {
            fatal_error();
        }
        if (found == 1) {
            made_files.try_emplace({identity.volume, identity.index}, offset);
        }
    }
    unidentified_files.erase(listed);
}

// Refuses a file at an entry's name that an earlier entry of another path made: names that
// differ can still be one file where the file system folds case or drops a trailing dot, or
// through a link. An entry repeated byte for byte replaces its file, as any existing file is
// replaced. What stands at the name is left as it was.
static void refuse_landing(const char* path, EntryFile* file) {
    if (!file->identified) {
        return; // new, and so none of the files made before
    }
    if (file->recent) {
        identify_files_in(file->folder);
    }
    const auto made = made_files.find({file->identity.volume, file->identity.index});
    if (made != made_files.end()) {
        const char* earlier = made_paths.c_str() + made->second;
        if (std::strcmp(earlier, path) != 0) {
            if (file->existed) {
                keep_current_file(file);
            } else {
                std::fclose(file->stream);
            }
            tool_error("\nError: the path %s lands on %s, which this run already extracted\n",
                       shown(path).c_str(), shown(earlier).c_str());
        }
    }
}

// Records the file that now stands at an entry's name, by its identity; one that it replaced is
// gone, and its identity may come back on another file.
static void note_made_file(const char* path, const FileIdentity& replaced, const EntryFile& file) {
    if (!file.identified) {
        unidentified_files[{file.folder.volume, file.folder.index}].push_back(made_paths.size());
        made_paths += path;
        made_paths += '\0';
        return;
    }
    if (file.existed && !same_file(replaced, file.identity)) {
        made_files.erase({replaced.volume, replaced.index});
    }
    if (made_files.try_emplace({file.identity.volume, file.identity.index}, made_paths.size())
            .second) {
        made_paths += path;
        made_paths += '\0';
    }
}

// Reads `count` bytes of a file from its position, fewer only where it ends. Returns the bytes
// read, or -1 with errno set.
static std::int64_t read_whole(int file, char* buffer, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const std::int64_t more = read_input(file, buffer + got, count - got);
        if (more < 0) {
            return -1;
        }
        if (more == 0) {
            break;
        }
        got += static_cast<std::size_t>(more);
    }
    return static_cast<std::int64_t>(got);
}

// Whether the regular file at an entry's name holds exactly the entry's `size` bytes already:
// sizes first, then the bytes, a chunk at a time, up to the first that differs. A data file that
// ends inside the entry holds no such bytes; the copy that follows tells.
static bool holds_entry_bytes(const EntryFile& file, std::uint32_t size) {
    if (file.current < 0 || file.current_size != size) {
        return false;
    }
    static char data[COPY_CHUNK];
    static char held[COPY_CHUNK];
    std::uint64_t position = entry_position;
    for (std::uint32_t left = size; left > 0;) {
        const std::size_t wanted = left < COPY_CHUNK ? left : COPY_CHUNK;
        const std::int64_t got = read_at(run_state.wad_file, position, data, wanted);
        if (got < 0) {
            fatal_error();
        }
        if (got == 0) {
            return false;
        }
        const auto count = static_cast<std::size_t>(got);
        const std::int64_t there = read_whole(file.current, held, count);
        if (there < 0) {
            fatal_error();
        }
        if (static_cast<std::size_t>(there) != count || std::memcmp(data, held, count) != 0) {
            return false;
        }
        position += count;
        left -= static_cast<std::uint32_t>(count);
    }
    return true;
}

void copy_out(const char* path, std::uint32_t size) {
    EntryFile file;
    std::size_t kept = 0;
    // An entry the data file cannot fill makes a new file with what there is, but never empties
    // or replaces what stands at its name already.
    const bool whole = !entry_past_data_end(size);
    switch (create_entry_file(path, kept_files, kept_count, &file, &kept, whole)) {
    case EntryStatus::ready:
        break;
    case EntryStatus::leaves_folder:
        refuse_leaving(path); // a link at the entry's own name (Windows)
    case EntryStatus::other_name:
        refuse_other_name(path);
    case EntryStatus::unconfirmed:
        refuse_unconfirmed(path);
    case EntryStatus::not_regular:
        tool_error("\nError: the path %s leads to a pipe or a device, not a file\n",
                   shown(path).c_str());
    case EntryStatus::kept_file:
        if (kept < 2) {
            tool_error("\nError: the entry would overwrite the archive itself\n");
        }
        tool_error("\nError: the entry would overwrite the tool's own output\n");
    default:
        if (!whole && errno == EEXIST) {
            refuse_short_entry(); // what stands there keeps its bytes
        }
        fatal_error();
    }
    refuse_landing(path, &file);
    const FileIdentity there = file.identity;
    if (file.existed) {
        // What holds the entry's bytes already is left as it is, times and all; anything else is
        // replaced whole, or not at all.
        if (holds_entry_bytes(file, size)) {
            keep_current_file(&file);
            note_made_file(path, there, file);
            return;
        }
        if (make_replacement(&file) != 0) {
            fatal_error();
        }
    }
    std::FILE* out = file.stream;
    // Writes go out a chunk at a time anyway; a buffer would only cost a status call to size it.
    std::setvbuf(out, nullptr, _IONBF, 0);

    // The kernel moves what it can straight from the data file; ordinary reads take over where
    // it stops, and they alone decide that the data file has ended.
    std::uint64_t position = entry_position;
    std::uint32_t remaining =
        size - static_cast<std::uint32_t>(kernel_copy(run_state.wad_file, &position, out, size));
    static char buffer[COPY_CHUNK];
    while (remaining > 0) {
        const std::size_t wanted = remaining < COPY_CHUNK ? remaining : COPY_CHUNK;
        const std::int64_t got = read_at(run_state.wad_file, position, buffer, wanted);
        if (got < 0) {
            fatal_error();
        }
        if (got == 0) {
            // A new file keeps what the data file had; a replacement is dropped, and what stood
            // at the name keeps its bytes.
            if (!file.existed && commit_entry_file(&file) != 0) {
                fatal_error();
            }
            refuse_short_entry();
        }
        const auto count = static_cast<std::size_t>(got);
        if (std::fwrite(buffer, 1, count, out) != count) {
            fatal_error();
        }
        position += count;
        remaining -= static_cast<std::uint32_t>(count);
    }
    if (commit_entry_file(&file) != 0) {
        fatal_error();
    }
    note_made_file(path, there, file);
}

// Opens one file of the pair. One that standard output or standard error writes to is refused at
// once: the tool's own lines would be read back as entries or as their bytes.
static std::FILE* open_for_reading(const char* label, const char* name, FileInfo* info) {
    print_output("- read %s file %s\n", label, shown_native(name).c_str());
    refuse_device_file(name);
    std::FILE* stream = open_input_stream(name, info);
    if (stream == nullptr) {
        fatal_error();
    }
    FileIdentity console[2];
    const std::size_t count = add_console_files(console, 0);
    if (find_identity(info->identity, console, count) < count) {
        tool_error("\nError: the archive is also the tool's own output\n");
    }
    return stream;
}

void list_or_extract(char* header_name, const char* folder) {
    FileInfo header{};
    FileInfo data{};
    run_state.hed_file = open_for_reading("header", header_name, &header);
    form_data_name(header_name);
    run_state.wad_file = open_for_reading("wad", header_name, &data);
    kept_files[0] = header.identity;

    enter_folder(folder);

    // Reads of the data file go straight to the caller's buffer; a stream buffer would be
    // refilled at every entry. The table is read in large pieces.
    std::setvbuf(run_state.wad_file, nullptr, _IONBF, 0);
    static char table_buffer[1U << 16U];
    std::setvbuf(run_state.hed_file, table_buffer, _IOFBF, sizeof table_buffer);
    start_reading(data);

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

        // In this order, so that an entry that cannot be read leaves nothing behind.
        seek_data_file(byte_offset);
        make_output_folders(path);
        if (!run_state.list_only) {
            copy_out(path, size);
        } else if (check_entry_name(path) != 0) {
            fatal_error(); // a name that no file could have, as extraction would find it
        } else if (entry_past_data_end(size)) {
            refuse_short_entry(); // where extraction would fail, so does the listing
        }
        ++run_state.file_count;
        prev_size = size;
    }
    close_stream(run_state.hed_file);
    close_stream(run_state.wad_file);
}
