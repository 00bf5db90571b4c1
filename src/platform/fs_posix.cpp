#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file_faults.h"
#include "platform/fs.h"
#include "platform/os_error.h"

namespace kivo {

unsigned long process_id() {
    return static_cast<unsigned long>(::getpid());
}

std::string machine_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

Status make_hard_link(const fs::path& existing, const fs::path& link) {
    if (::link(existing.c_str(), link.c_str()) != 0) {
        return error(last_os_error_text());
    }
    return {};
}

fs::path comparable_path_form(const fs::path& path) {
    return path;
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

// After mkdir failed with EEXIST: a folder (or a link to one) is fine; a link
// that leads nowhere keeps mkdir's own text, anything else is no folder.
Result<bool> existing_folder(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        return error(os_error_text(EEXIST));
    }
    if (S_ISDIR(st.st_mode)) {
        return false;
    }
    return error(os_error_text(ENOTDIR));
}

}  // namespace

Result<bool> make_folders(const fs::path& folder) {
    // "a/b/" names the folder "a/b": its parent is "a".
    const fs::path target = folder.has_filename() ? folder : folder.parent_path();
    if (::mkdir(target.c_str(), 0777) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        return existing_folder(target);
    }
    if (errno != ENOENT) {
        return error(last_os_error_text());
    }
    const fs::path parent = target.parent_path();
    if (parent.empty() || parent == target) {
        return error(os_error_text(ENOENT));
    }
    KIVO_TRY(make_folders(parent));
    if (::mkdir(target.c_str(), 0777) == 0) {
        return true;
    }
    // Another process may have made it in between.
    if (errno == EEXIST) {
        return existing_folder(target);
    }
    return error(last_os_error_text());
}

Status set_permissions(const fs::path& path, unsigned mode) {
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
        return error(last_os_error_text());
    }
    return {};
}

bool is_absent(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

Status remove_entry(const fs::path& path) {
    struct stat st {};
    // ENOTDIR: a file stands where a folder on the way was, so nothing is at the path.
    if (::lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? Status{} : error(last_os_error_text());
    }
    int removed = S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
    if (removed != 0 && errno != ENOENT && errno != ENOTDIR) {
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

// A flush goes through the test fault seam as File::sync does, so that tests
// can fail the flushes a run relies on.
int injected_sync_fault(const fs::path& path) {
    return file_faults::active() ? file_faults::before_folder_sync(path.string()) : 0;
}

}  // namespace

Status sync_folder(const fs::path& folder) {
    if (int fault = injected_sync_fault(folder)) {
        return error(os_error_text(fault));
    }
    return flush_through(folder, O_DIRECTORY, [](int fd) { return ::fsync(fd); });
}

Status finish_sync(const fs::path& path) {
    if (int fault = file_faults::active() ? file_faults::before_sync(path.string()) : 0) {
        return error(os_error_text(fault));
    }
    return flush_through(path, O_NOFOLLOW, [](int fd) { return ::fsync(fd); });
}

}  // namespace kivo
