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

// Larger reads profit from a wider read-ahead; for small files the advice
// would cost more than it saves.
constexpr off_t k_sequential_advice_size = 1024 * 1024;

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

Result<ConfinedFolder> ConfinedFolder::open_existing_below(const std::filesystem::path& relative,
                                                           BelowFailure& why) const {
    why = BelowFailure::other;
    OwnedFd current;
    current.value = ::fcntl(static_cast<int>(m_handle), F_DUPFD_CLOEXEC, 0);
    if (current.value < 0) {
        return error(last_os_error_text());
    }
    std::filesystem::path path = m_path;
    for (const auto& component : relative) {
        const std::string& name = component.native();
        if (name.empty() || name == ".") {
            continue;
        }
        path /= component;
        if (name == ".." || component.has_root_directory()) {
            why = BelowFailure::not_plain;
            return error(not_a_plain_folder_text(path));
        }
        int fd = open_folder_at(current.value, name.c_str());
        if (fd < 0) {
            if (errno == ENOENT) {
                why = BelowFailure::absent;
                return error(last_os_error_text());
            }
            if (errno == ELOOP || errno == ENOTDIR) {
                why = BelowFailure::not_plain;
                return error(not_a_plain_folder_text(path));
            }
            return error(last_os_error_text());
        }
        ::close(current.value);
        current.value = fd;
    }
    return ConfinedFolder(current.release(), path);
}

Result<File> ConfinedFolder::open_file_read(const std::string& name, BelowFailure& why) const {
    why = BelowFailure::other;
    // O_NONBLOCK so that a FIFO put at the name cannot stall the open; reads of
    // a regular file never block in that sense.
    int fd = ::openat(static_cast<int>(m_handle), name.c_str(),
                      O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT) {
            why = BelowFailure::absent;
            return error(os_error_text(code));
        }
        struct stat st {};
        // O_NOFOLLOW on a link gives ELOOP (EMLINK on some BSDs): say what it is.
        if (::fstatat(static_cast<int>(m_handle), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISREG(st.st_mode)) {
            why = BelowFailure::not_plain;
            return error(k_not_regular_file);
        }
        return error(os_error_text(code));
    }
    File file(fd, path_of(name));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return error(last_os_error_text());
    }
    if (!S_ISREG(st.st_mode)) {
        why = BelowFailure::not_plain;
        return error(k_not_regular_file);
    }
    if (st.st_size > k_sequential_advice_size) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    return file;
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
