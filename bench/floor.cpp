// The floor of an extraction on Linux: what any program that writes an archive's files must do,
// and nothing more. For each entry of a header file: its folders made (each once), one open, one
// copy from the data file in the kernel, one close. No check, no output.
//
//     floor FILE.hed FILE.wad FOLDER      (unit 2048, names as the tool cleans them already)
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: floor FILE.hed FILE.wad FOLDER\n");
        return 2;
    }
    std::FILE* table = std::fopen(argv[1], "rb");
    const int data = open(argv[2], O_RDONLY);
    if (table == nullptr || data < 0 || chdir(argv[3]) != 0) {
        std::perror("floor");
        return 1;
    }
    std::set<std::string> made;
    for (;;) {
        std::uint32_t fields[2];
        if (std::fread(fields, 4, 1, table) != 1 || fields[0] == 0xFFFFFFFFU ||
            std::fread(fields + 1, 4, 1, table) != 1) {
            break;
        }
        std::string name;
        for (int c = 0;;) {
            char group[4];
            if (std::fread(group, 1, 4, table) != 4) {
                return 1;
            }
            for (const char byte : group) {
                if (c == 0 && byte != '\0') {
                    name += byte == '\\' ? '/' : byte;
                } else {
                    c = 1;
                }
            }
            if (c != 0) {
                break;
            }
        }
        name.erase(0, name.find_first_not_of('/'));
        for (std::size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1)) {
            const std::string folder = name.substr(0, at);
            if (made.insert(folder).second && mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
                std::perror(folder.c_str());
                return 1;
            }
        }
        const int out = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (out < 0) {
            std::perror(name.c_str());
            return 1;
        }
        loff_t from = static_cast<loff_t>(fields[0]) * 2048;
        for (std::uint32_t left = fields[1]; left > 0;) {
            const ssize_t moved = copy_file_range(data, &from, out, nullptr, left, 0);
            if (moved <= 0) {
                std::perror(name.c_str());
                return 1;
            }
            left -= static_cast<std::uint32_t>(moved);
        }
        close(out);
    }
    return 0;
}
