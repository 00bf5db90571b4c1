#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/dir_list.h"

namespace kivo::test {

TempDir::~TempDir() {
    // The platform's own removal: links are not followed and long paths go too.
    (void)delete_tree(m_path);
}

void write_text(const std::filesystem::path& path, std::string_view content) {
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_text(const std::filesystem::path& path) {
    std::error_code ec;
    // A folder opens as a stream on Linux; only a file (through links) counts.
    if (!std::filesystem::is_regular_file(path, ec)) {
        ADD_FAILURE() << "cannot read " << path << ": no such file";
        return {};
    }
    std::ifstream file(path, std::ios::binary);
    std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (!file.is_open() || file.bad()) {
        ADD_FAILURE() << "cannot read " << path;
    }
    return content;
}

}  // namespace kivo::test
