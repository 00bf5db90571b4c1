/*
 * Writes the configuration text an end-to-end test hands to kivo, and turns printed text and
 * folder trees into values a test can compare. The text of config_head has to come first and each
 * repository_table after it, because in TOML a top-level key placed after a table header would
 * belong to that table.
 */
#include "support/kivo_home.h"

#include <sstream>

#include "support/temp_dir.h"

namespace kivo::test {

namespace fs = std::filesystem;

std::string config_head(const fs::path& archive) {
    return "target_dir = '" + archive.string() + "'\nglobal_exclude = []\n";
}

std::string repository_table(const std::string& name, const fs::path& path, bool encrypt,
                             bool one_way_sync) {
    // The single quotes make TOML literal strings, so backslashes in a path stay as they are, but
    // a name or path must not contain a single quote.
    return "\n[[repositories]]\nname = '" + name + "'\npath = '" + path.string() +
           "'\nencrypt = " + (encrypt ? "true" : "false") +
           "\none_way_sync = " + (one_way_sync ? "true" : "false") + "\n";
}

std::string unreachable_bus(const fs::path& folder) {
    return "unix:path=" + (folder / "no-bus").string();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // An empty line in the middle is kept: "a\n\nb\n" gives "a", "" and "b".
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::map<std::string, std::string> tree_bytes(const fs::path& folder,
                                              const std::set<std::string>& left_out) {
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) {
        return files;
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        // Only the exact relative path is left out: naming a folder drops its own entry, while the
        // files in it are still listed.
        if (left_out.count(name) == 0) {
            files[name] = entry.is_regular_file() ? read_text(entry.path()) : "<folder>";
        }
    }
    return files;
}

}  // namespace kivo::test
