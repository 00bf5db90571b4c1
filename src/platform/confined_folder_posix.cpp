#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/confined_folder.h"
#include "platform/fs.h"
#include "platform/os_error.h"

namespace kivo {

namespace {

// A descriptor closed on every way out unless released.
struct OwnedFd {
    int value = -1;
    ~OwnedFd() {
        if (value >= 0) {
            ::close(value);
        }
    }
    int release() {
        int out = value;
        value = -1;
        return out;
    }
};

int open_folder_at(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Attempts at a fresh temporary name before giving up on a crowded folder.
constexpr int k_temp_attempts = 100;

}  // namespace

Result<ConfinedFolder> ConfinedFolder::open_root(const std::filesystem::path& root) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return error(last_os_error_text());
    }
    return ConfinedFolder(fd, root);
}

Result<ConfinedFolder> ConfinedFolder::open_below(const std::filesystem::path& relative) const {
    OwnedFd current;
    current.value = ::fcntl(static_cast<int>(m_handle), F_DUPFD_CLOEXEC, 0);
    if (current.value < 0) {
        return error(last_os_error_text());
    }
    std::filesystem::path path = m_path;
    for (const auto& component : relative) {
        const std::string& name = component.native();
        if (name.empty() || name == ".") {
            continue;  // "a//b" and "a/./b"
        }
        path /= component;
        if (name == ".." || component.has_root_directory()) {
            return error(not_a_plain_folder_text(path));
        }
        int fd = open_folder_at(current.value, name.c_str());
        if (fd < 0 && errno == ENOENT) {
            if (::mkdirat(current.value, name.c_str(), 0777) != 0 && errno != EEXIST) {
                return error(last_os_error_text());
            }
            fd = open_folder_at(current.value, name.c_str());
        }
        if (fd < 0) {
            // O_NOFOLLOW on a link gives ELOOP; a file where a folder belongs, ENOTDIR.
            if (errno == ELOOP || errno == ENOTDIR) {
                return error(not_a_plain_folder_text(path));
            }
            return error(last_os_error_text());
        }
        ::close(current.value);
        current.value = fd;
    }
    return ConfinedFolder(current.release(), path);
}

Result<std::pair<File, std::string>> ConfinedFolder::create_temp(uint32_t permissions,
                                                                 std::string_view prefix) const {
    for (int attempt = 0;; ++attempt) {
        std::string name = unique_temp_name(prefix);
        int fd = ::openat(static_cast<int>(m_handle), name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(permissions & 07777));
        if (fd >= 0) {
            return std::pair<File, std::string>(File(fd, path_of(name)), name);
        }
        // Another process may hold a name of the same form; try the next one.
        if (errno != EEXIST || attempt + 1 == k_temp_attempts) {
            return error(last_os_error_text());
        }
    }
}

Status ConfinedFolder::replace(const std::string& temp_name, const std::string& name) const {
    // rename replaces the entry itself: a link at `name` is swapped out, not followed.
    int fd = static_cast<int>(m_handle);
    if (::renameat(fd, temp_name.c_str(), fd, name.c_str()) != 0) {
        return error(last_os_error_text());
    }
    return {};
}

Status ConfinedFolder::remove_file(const std::string& name) const {
    if (::unlinkat(static_cast<int>(m_handle), name.c_str(), 0) != 0) {
        return error(last_os_error_text());
    }
    return {};
}

Status ConfinedFolder::sync() const {
    if (::fsync(static_cast<int>(m_handle)) != 0) {
        return error(last_os_error_text());
    }
    return {};
}

void ConfinedFolder::close() {
    if (m_handle != k_closed) {
        ::close(static_cast<int>(m_handle));
        m_handle = k_closed;
    }
}

}  // namespace kivo
