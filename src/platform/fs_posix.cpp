#include <fcntl.h>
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

namespace {

// Opens `path` read-only, runs `flush` on the descriptor and closes it.
template <typename Flush>
Status flush_through(const fs::path& path, int flags, Flush flush) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0) {
        return error(last_os_error_text());
    }
    Status result;
    if (flush(fd) != 0) {
        result = error(last_os_error_text());
    }
    ::close(fd);
    return result;
}

}  // namespace

Status sync_folder(const fs::path& folder) {
    return flush_through(folder, O_DIRECTORY, [](int fd) { return ::fsync(fd); });
}

Status sync_file_system(const fs::path& path) {
#ifdef __linux__
    return flush_through(path, 0, [](int fd) { return ::syncfs(fd); });
#else
    ::sync();
    return {};
#endif
}

}  // namespace kivo
