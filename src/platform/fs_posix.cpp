#include <stdio.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/fs.h"
#include "platform/os_error.h"

namespace kivo {

unsigned long process_id() {
    return static_cast<unsigned long>(::getpid());
}

Result<fs::path> canonical_path(const fs::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return error(last_os_error_text());
    }
    fs::path result(resolved);
    std::free(resolved);
    return result;
}

bool is_link_entry(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_symlink(ec);
}

Status replace_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return error(last_os_error_text());
    }
    return {};
}

}  // namespace kivo
