#include <windows.h>

#include <string>

#include "platform/archive_lock.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/long_path.h"
#include "platform/os_error.h"
#include "platform/reparse_tag.h"

namespace kivo {

namespace {

// The locked byte lies far beyond the process id: a byte-range lock on Windows
// also stops other handles from reading the range, and the refused process
// must still read the id.
constexpr DWORD k_locked_offset = 0x40000000;

HANDLE handle_of(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::string read_start(HANDLE file) {
    char buffer[32];
    DWORD got = 0;
    OVERLAPPED at_start{};
    if (!ReadFile(file, buffer, sizeof buffer, &got, &at_start)) {
        return {};
    }
    return std::string(buffer, got);
}

// A file on a disk, neither a folder nor a link of any kind.
bool is_plain_file(HANDLE file) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileType(file) != FILE_TYPE_DISK ||
        !GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) {
        return false;
    }
    return (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           !is_link_entry_kind(tag.FileAttributes, tag.ReparseTag);
}

}  // namespace

Result<ArchiveLock> ArchiveLock::acquire(const std::filesystem::path& target_dir) {
    if (Status regular = check_regular_or_absent(target_dir / k_archive_lock_file_name); !regular) {
        return error(archive_lock_failure_text(target_dir, regular.error()));
    }
    const std::wstring file = extended_length_path(target_dir / k_archive_lock_file_name);
    // A link at the name is opened itself, never what it leads to; the handle
    // is checked below.
    constexpr DWORD k_flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, k_flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE &&
        (GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_WRITE_PROTECT)) {
        // A folder this process cannot write to (a write-protected drive) may
        // still be read from, by a restore: an existing lock file is locked
        // for reading; without one, no writer can be at work there.
        handle = CreateFileW(file.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, k_flags, nullptr);
        if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
            return ArchiveLock(k_released);
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return error(archive_lock_failure_text(target_dir, last_os_error_text()));
    }
    if (!is_plain_file(handle)) {
        CloseHandle(handle);
        return error(archive_lock_failure_text(target_dir, k_not_regular_file));
    }
    OVERLAPPED range{};
    range.Offset = k_locked_offset;
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
        DWORD code = GetLastError();
        std::string content = code == ERROR_LOCK_VIOLATION ? read_start(handle) : std::string();
        CloseHandle(handle);
        if (code == ERROR_LOCK_VIOLATION) {
            return error(ErrorKind::busy, archive_busy_text(target_dir, content));
        }
        return error(archive_lock_failure_text(target_dir, os_error_text(static_cast<int>(code))));
    }
    // The process id only helps the message of a refused process, so a failure
    // to write it does not give the lock up.
    std::string pid = std::to_string(GetCurrentProcessId()) + "\r\n";
    DWORD written = 0;
    if (SetFilePointer(handle, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
        SetEndOfFile(handle)) {
        (void)WriteFile(handle, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
    }
    return ArchiveLock(reinterpret_cast<intptr_t>(handle));
}

void ArchiveLock::release() {
    if (m_handle != k_released) {
        // Closing the handle releases the lock.
        CloseHandle(handle_of(m_handle));
        m_handle = k_released;
    }
}

}  // namespace kivo
