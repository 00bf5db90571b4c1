/*
 * Walks, opens, creates, renames and deletes below a folder through its open descriptor, so each
 * step names an entry relative to a folder already held and not by a full path that could change
 * underneath. Walks go down one component at a time and end in a new ConfinedFolder owning its own
 * descriptor; the file calls then work from that descriptor. The stored path serves messages, the
 * File objects and the fault hook, not the lookups. Failures are read from errno, so its value
 * must be used before another call can change it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/confined_folder.h"
#include "platform/file_faults.h"
#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/stat_info_posix.h"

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

// O_NOFOLLOW guards just the last component of a path, so `name` must be a single component, as it
// is from both callers.
int open_folder_at(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Larger reads profit from a wider read-ahead; for small files the advice
// would cost more than it saves.
constexpr off_t k_sequential_advice_size = 1024 * 1024;

// Removes `name` below the open folder `parent`; a folder is emptied through
// its own descriptor, so a link inside is removed, never entered.
Status remove_at(int parent, const char* name) {
    // Flag 0 removes files and links but not folders, so a link goes here without its target being
    // looked at. An entry already gone counts as removed.
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) {
        return {};
    }
    // A folder answers EISDIR on Linux and EPERM by POSIX; other codes are real failures.
    if (errno != EISDIR && errno != EPERM) {
        return error(last_os_error_text());
    }
    int fd = open_folder_at(parent, name);
    if (fd < 0) {
        return errno == ENOENT ? Status{} : error(last_os_error_text());
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return error(last_os_error_text());
    }
    // The names are collected before anything is deleted, because POSIX leaves open what readdir
    // returns for entries removed during the scan.
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string child = entry->d_name;
        if (child != "." && child != "..") {
            names.push_back(child);
        }
    }
    Status removed;
    for (const std::string& child : names) {
        removed = remove_at(::dirfd(dir), child.c_str());
        if (!removed) {
            break;
        }
    }
    ::closedir(dir);
    if (!removed) {
        return removed;
    }
    // The folder should be empty by now; an entry added since the scan makes this fail, and the
    // error is reported.
    if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return error(last_os_error_text());
    }
    return {};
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
    BelowFailure why = BelowFailure::other;
    return walk_below(relative, true, why);
}

Result<ConfinedFolder> ConfinedFolder::open_existing_below(const std::filesystem::path& relative,
                                                           BelowFailure& why) const {
    return walk_below(relative, false, why);
}

Result<ConfinedFolder> ConfinedFolder::walk_below(const std::filesystem::path& relative,
                                                  bool create, BelowFailure& why) const {
    why = BelowFailure::other;
    OwnedFd current;
    // The walk closes each parent as it descends, so it starts from a duplicate and leaves this
    // folder's own descriptor open. An empty `relative` thus yields a second, independent handle
    // on the same folder.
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
        // Extended before the checks so that the message names the refused component. A ".." would
        // climb out of the root, and openat ignores its parent descriptor for an absolute name.
        path /= component;
        if (name == ".." || component.has_root_directory()) {
            why = BelowFailure::not_plain;
            return error(not_a_plain_folder_text(path));
        }
        int fd = open_folder_at(current.value, name.c_str());
        if (fd < 0 && errno == ENOENT && create) {
            // EEXIST is accepted because another process may have created the name since the first
            // open; the second open still decides whether it is a real folder.
            if (::mkdirat(current.value, name.c_str(), 0777) != 0 && errno != EEXIST) {
                return error(last_os_error_text());
            }
            fd = open_folder_at(current.value, name.c_str());
        }
        if (fd < 0) {
            if (errno == ENOENT) {
                why = BelowFailure::absent;
                return error(last_os_error_text());
            }
            // O_NOFOLLOW on a link gives ELOOP; a file where a folder belongs, ENOTDIR.
            if (errno == ELOOP || errno == ENOTDIR) {
                why = BelowFailure::not_plain;
                return error(not_a_plain_folder_text(path));
            }
            return error(last_os_error_text());
        }
        ::close(current.value);
        // For "a/b" this holds the duplicate, then a, then b; an early return closes whichever is
        // held at that point.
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
        // Saved because the fstatat below may overwrite errno.
        const int code = errno;
        if (code == ENOENT) {
            why = BelowFailure::absent;
            return error(ErrorKind::not_found, os_error_text(code));
        }
        // This look only picks the wording of the failure: on Linux a socket fails to open with
        // ENXIO and is then reported as not a regular file.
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
    // A read-only open also succeeds on folders, FIFOs and many devices, so they are turned away
    // here.
    if (!S_ISREG(st.st_mode)) {
        why = BelowFailure::not_plain;
        return error(k_not_regular_file);
    }
    // A file of exactly 1,048,576 bytes gets no advice; the result is ignored since it is only a
    // hint.
    if (st.st_size > k_sequential_advice_size) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    return file;
}

Result<std::pair<File, std::string>> ConfinedFolder::create_temp(uint32_t permissions,
                                                                 std::string_view prefix) const {
    // Attempts run from 0 to 99; when the hundredth name is taken too, the EEXIST text is
    // returned.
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

// Both folders must be on the same file system, otherwise renameat fails with EXDEV.
Status ConfinedFolder::move_to(const std::string& name, const ConfinedFolder& to,
                               const std::string& to_name) const {
    // rename replaces the entry itself: a link at `to_name` is swapped out, not followed.
    if (::renameat(static_cast<int>(m_handle), name.c_str(), static_cast<int>(to.m_handle),
                   to_name.c_str()) != 0) {
        return error(last_os_error_text());
    }
    return {};
}

Status ConfinedFolder::replace(const std::string& temp_name, const std::string& name) const {
    return move_to(temp_name, *this, name);
}

Status ConfinedFolder::remove_file(const std::string& name) const {
    // Unlike remove_entry, a missing name is an error here, and a folder is refused.
    if (::unlinkat(static_cast<int>(m_handle), name.c_str(), 0) != 0) {
        return error(last_os_error_text());
    }
    return {};
}

Result<std::optional<FileInfo>> ConfinedFolder::entry_info(const std::string& name) const {
    struct stat st {};
    if (::fstatat(static_cast<int>(m_handle), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return std::optional<FileInfo>();
        }
        return error(last_os_error_text());
    }
    return std::optional<FileInfo>(info_from_stat(st));
}

Status ConfinedFolder::remove_entry(const std::string& name, bool with_content) const {
    const int fd = static_cast<int>(m_handle);
    if (!with_content) {
        if (::unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT) {
            return {};
        }
        // Only a folder's error codes lead on to the second unlinkat, which fails if the folder
        // still has entries.
        if ((errno != EISDIR && errno != EPERM) ||
            (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)) {
            return error(last_os_error_text());
        }
        return {};
    }
    return remove_at(fd, name.c_str());
}

Status ConfinedFolder::sync() const {
    // A non-zero fault is treated as an errno value and returned in place of the real flush.
    if (int fault = file_faults::active() ? file_faults::before_folder_sync(m_path.string()) : 0) {
        return error(os_error_text(fault));
    }
    // Flushing a file does not by itself make its name durable; a new or renamed entry needs its
    // folder flushed too.
    if (::fsync(static_cast<int>(m_handle)) != 0) {
        return error(last_os_error_text());
    }
    return {};
}

void ConfinedFolder::close() {
    if (m_handle != k_closed) {
        ::close(static_cast<int>(m_handle));
        // Resetting the handle makes a repeated close() harmless; otherwise it could close an
        // unrelated descriptor that had reused the number.
        m_handle = k_closed;
    }
}

}  // namespace kivo
