// What the Windows files of the platform layer share among themselves, and nothing else does.
#pragma once

#include "beneath.hpp"

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <windows.h>

// Windows reports failures through GetLastError; the tool's reports read errno (process.cpp).
void set_errno_from(DWORD error);

// The identity of an open file or folder. Returns 0 or -1 with errno set (files.cpp). Where the
// system tells the file's index but not its volume, the volume is UNKNOWN_VOLUME.
int identity_of_handle(HANDLE file, FileIdentity* identity);
// So do the identities of the files that standard output and standard error write to, where
// their volume cannot be told, and of any file with their index: what cannot be told apart from
// them is taken for them.
inline constexpr std::uint64_t UNKNOWN_VOLUME = 0;

// The final path of an open file or folder, with every reparse point resolved; empty when the
// system cannot tell (files.cpp).
std::wstring final_path(HANDLE handle);

// A binary write stream on an open descriptor; the descriptor is closed when that fails
// (files.cpp).
std::FILE* write_stream(int fd);

// Any access to a file or folder, shared in every way, for what its handle tells (files.cpp).
HANDLE open_for_facts(const std::wstring& path);

// A UTF-8 name in the ANSI code page, one '?' for each character it lacks, and *lossless false
// then: a character beyond the Basic Multilingual Plane, two UTF-16 units, counts once (text.cpp).
std::string ansi_from_utf8(const char* native, bool* lossless);

// UTF-8 from UTF-16, and back (text.cpp).
std::string utf8_from_wide(const wchar_t* text, std::size_t length);
std::wstring wide_from_utf8(const std::string& text);

// Whether standard output is a console, which takes its text as UTF-8 (console.cpp).
bool output_is_console();

// The paths the system is called with, each in the long form of its full path (text.cpp): a
// path the user typed; the folder the tool entered, which relative paths start from; and a path
// of the enumeration's names below it.
std::wstring typed_path(const char* path);
// A folder's path and a name in it, with one separator between them (text.cpp).
std::wstring joined(const std::wstring& folder, const std::wstring& name);
std::wstring base_folder();
std::wstring scanned_path(const std::string& path);

// One component of an entry's tool path (the code page's bytes) as Windows reads it in a path:
// without the dots and spaces that end it, which Windows drops; empty when nothing is left, as
// of ".", which names the folder it is in (text.cpp).
std::wstring entry_component(const char* component, std::size_t length);
// Whether `length` bytes of an archive name come back as the same bytes from their characters
// in the ANSI code page: in 932 some characters have two codes, and a name stored with the one
// that the code page does not write would be built again as other bytes (text.cpp).
bool round_trips_in_code_page(const char* name, std::size_t length);

// ---- Names opened in a held folder (relative.cpp) ---------------------------------------------
//
// Each opens or makes one name in `folder`, a handle the tool holds, through whatever link stands
// at the name (Windows follows links at the last component too), into the handle given; it
// returns what it found, with errno set on anything but ready. A name longer than a component
// can be fails with ENAMETOOLONG.
enum class Opened {
    ready,      // opened, or made
    exists,     // something stands at the name already (making)
    folder,     // a folder stands there (opening a file)
    not_folder, // something that is not a folder stands there (opening a folder)
    failed,     // any other failure
};
// Makes, or opens, a folder that is held: shared for reading and writing, never for deletion, so
// that no Windows program renames or removes it while the tool holds it.
Opened make_folder_in(HANDLE folder, const std::wstring& name, HANDLE* made);
Opened open_folder_in(HANDLE folder, const std::wstring& name, HANDLE* opened);
// Creates a new file for writing, never replacing anything; one that may be renamed and
// removed through its handle too; opens an existing item with `access`; opens one for its facts
// alone.
Opened create_file_in(HANDLE folder, const std::wstring& name, HANDLE* made);
Opened create_replacement_in(HANDLE folder, const std::wstring& name, HANDLE* made);
Opened open_file_in(HANDLE folder, const std::wstring& name, ACCESS_MASK access, HANDLE* opened);
Opened open_facts_in(HANDLE folder, const std::wstring& name, HANDLE* opened);
// Removes the name that a handle from create_replacement_in was opened by, at its close; renames
// the file of such a handle to `name` in `folder`, replacing what stands there. Each returns 0 or
// -1 with errno set.
int remove_opened(HANDLE file);
int rename_opened(HANDLE file, HANDLE folder, const std::wstring& name);

// An item as its folder lists it: its name there, exactly as the folder spells it, its attributes
// (a link to a folder, and a mount point under Wine, is a reparse point there) and its index.
struct ListedName {
    std::wstring name;
    DWORD attributes = 0;
    std::uint64_t index = 0; // 0 where the listing tells no IDs
    std::uint64_t size = 0;
};
// Lists the one item of `folder` that `name` names, without case; false when there is none.
bool list_in(HANDLE folder, const std::wstring& name, ListedName* item);
// Opens the folder `name` in `folder` for a listing of its own, through a link there.
Opened open_listing_in(HANDLE folder, const std::wstring& name, HANDLE* opened);
// Hands every item of `folder`, "." and ".." among them, to `take`, in the file system's order,
// with their IDs where `with_ids`. Returns 0, or -1 with errno set.
int list_all_in(HANDLE folder, bool with_ids, const std::function<void(const ListedName&)>& take);

// The index of an open file or folder, asked of the file alone: GetFileInformationByHandle also
// asks for its volume's serial, which Wine finds by looking at every folder above it.
bool index_of(HANDLE file, std::uint64_t* index);

// A runtime descriptor with `flags` that owns `file`, which is closed when that fails.
int descriptor_for(HANDLE file, int flags);

// Sets errno from the status of a system call below the Windows API (relative.cpp).
void set_errno_from_status(long status);

// ---- Entries' files (entries.cpp, replace.cpp) --------------------------------------------------

// The identity of a file just made in the entry's folder (entries.cpp). Returns 0 or -1 with
// errno set.
int identity_of_made_file(HANDLE file, FileIdentity* identity);
// Notes that what stands at the entry's name `leaf` in `folder` may be replaced by a new file,
// which takes `attributes` (replace.cpp).
void note_replacement(HANDLE folder, const std::wstring& leaf, DWORD attributes);

// ---- What beneath.cpp shows of paths below the output folder, for entries.cpp -----------------

// Whether `reached`, a final path given for `handle`, names that very file, opened again: 1, 0
// where it names another, -1 where that cannot be told (no path, or one that cannot be opened
// for its facts: Wine opens none that the user may not read).
int names_which_file(HANDLE handle, const std::wstring& reached);
bool names_same_file(HANDLE handle, const std::wstring& reached);
// The final path of what `handle` is open on, confirmed by the file it names; empty where it is
// not that file or where that cannot be told.
std::wstring confirmed_final_path(HANDLE handle);
// Whether a final path is the output folder's or lies below it; whether no final path below it
// can be read one way (Wine, beside a Unix name that holds a backslash); and whether a final
// path that does not lie there may all the same, as one on another drive or share than the
// output folder's may (a drive letter mapped to a folder inside it, a volume mounted there).
bool lies_in_output(const std::wstring& reached);
bool final_paths_ambiguous();
bool may_lie_in_output(const std::wstring& reached);

// The folder of the entry whose folders make_entry_folders made last: its handle, held, or
// INVALID_HANDLE_VALUE with *status set when it cannot be held again; its confirmed final path
// (empty where it cannot be told); whether its path runs through a folder link; and its
// volume's serial, which every file made in it shares (0 where it tells none).
HANDLE entry_folder(EntryStatus* status);
const std::wstring& entry_folder_final_path();
bool entry_reached_through_link();
std::uint64_t entry_folder_serial();
