/*
 * Backs the fuzz targets with path checks and a scratch folder whose surroundings can be
 * inspected. One rule for a single component serves both cleaned path strings and items really
 * created on disk. The string check returns its finding, while the disk checks end the process
 * through the abort in broken(). A target makes the scratch folder first, since that call also
 * records the root removed at normal exit.
 */
#include "fuzz_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

void broken(const std::string& what) {
    std::fprintf(stderr, "\nINVARIANT BROKEN: %s\n", what.c_str());
    std::abort();
}

// Tests a prefix, so "C:" and "c:x" both match, while "1:" and "C" do not.
static bool is_drive_designator(const std::string& component) {
    return component.size() >= 2 &&
           ((component[0] >= 'A' && component[0] <= 'Z') ||
            (component[0] >= 'a' && component[0] <= 'z')) &&
           component[1] == ':';
}

static std::string check_component(const std::string& component) {
    if (component == "..") {
        return "a component is \"..\"";
    }
    if (is_drive_designator(component)) {
        return "a component begins with a drive designator";
    }
    return {};
}

std::string check_clean_path(const std::string& path) {
    if (!path.empty() && (path[0] == '\\' || path[0] == '/')) {
        return "the path is absolute";
    }
    if (path.find('/') != std::string::npos) {
        return "a slash was left in the path";
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('\\', start);
        // For the last component end is npos, and substr cuts the huge count at the end of the
        // string.
        const std::string problem = check_component(path.substr(start, end - start));
        if (!problem.empty()) {
            return problem;
        }
        if (end == std::string::npos) {
            return {};
        }
        start = end + 1;
    }
}

void check_created_tree(const fs::path& root) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        // fs::relative resolves symbolic links first, so a link leading out of root shows up here
        // as a ".." component.
        for (const fs::path& component : fs::relative(it->path(), root)) {
            const std::string problem = check_component(component.string());
            if (!problem.empty()) {
                broken(problem + ": " + it->path().string());
            }
        }
    }
}

static const char* const WAY_DOWN[] = {"w1", "w2", "w3", "scratch"};

static fs::path watched_root;

static void remove_watched_folders() {
    std::error_code ignored;
    fs::remove_all(watched_root, ignored);
}

fs::path make_watched_scratch() {
    fs::path path = fs::temp_directory_path() / ("wadpair-fuzz-" + std::to_string(getpid()));
    fs::remove_all(path);
    // An atexit handler takes no arguments, so the root goes into a static before path grows down
    // to the scratch folder.
    watched_root = path;
    std::atexit(remove_watched_folders);
    for (const char* step : WAY_DOWN) {
        path /= step;
    }
    fs::create_directories(path);
    return path;
}

void check_nothing_above(const fs::path& scratch) {
    fs::path level = scratch;
    // Four steps match WAY_DOWN: they list w3, w2, w1 and the per-process folder, stopping short
    // of the shared temporary folder.
    for (int up = 0; up < 4; ++up) {
        const fs::path child = level;
        level = level.parent_path();
        for (const auto& item : fs::directory_iterator(level)) {
            if (item.path() != child) {
                broken("an item appeared outside the scratch folder: " + item.path().string());
            }
        }
    }
}

void empty_folder(const fs::path& folder) {
    for (const auto& item : fs::directory_iterator(folder)) {
        fs::remove_all(item.path());
    }
}
