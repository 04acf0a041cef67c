// Names between the table and the file system. This header offers the cleaning of an entry's
// name as it is read, the path a name field stores for a file that is built, the data file's
// name formed from the header's, the refusal of Windows device names, and the entering of the
// folder an operation works in.
#pragma once

#include <string>

// Cleans an entry name in place into a relative tool path that cannot leave the working folder:
// leading dots and separators dropped, every separator a backslash, and a component that begins
// with ".." or a drive designator ("C:") defused by an underscore in its first place. Returns a
// pointer into `name`. Reading uses it on every name field; building refuses any name that it
// would change, so that what is built comes back as it went in.
char* prepare_output_path(char* name);

// The path that write_name_field stores for `path`, without the backslash in front: leading dots
// and separators dropped, slashes as backslashes.
std::string stored_path(const char* path);

// Turns a header file's name (ending in ".hed") into its data file's name, in place.
void form_data_name(char* header_name);

// Ends the run where names follow Windows' rules and the last component of an archive file's or
// a folder's name, as the user typed it or as the tool formed it from that, or any part of it
// that a colon ends, names a Windows device: the system would open the device in place of the
// file or the folder.
void refuse_device_file(const char* name);

// Announces the folder, makes it the working folder (a failure ends the run) and prints the
// table's header, as both operations do before their first entry.
void enter_folder(const char* folder);
