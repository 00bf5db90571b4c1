/*
 * Implements File on Win32 handles, together with the lookup of metadata by path. Each open call
 * passes the path in its extended-length form to CreateFileW and keeps the handle in File as an
 * integer, which the other methods turn back into a HANDLE. What an object is gets judged on the
 * open handle, not on the name, so the answer holds for the object that is then read even if the
 * name changes. A failed call's error code has to be fetched before another system call can
 * replace it. Reads, writes and sync also pass through the fault hooks that tests switch on.
 */
#include <windows.h>

#include <cstdint>
#include <limits>

#include "platform/file.h"
#include "platform/file_faults.h"
#include "platform/fs.h"
#include "platform/long_path.h"
#include "platform/os_error.h"
#include "platform/owned_handle_windows.h"

namespace kivo {

namespace {

// ReadFile and WriteFile take a 32-bit count while callers pass size_t. Capping each request at 1
// GiB keeps the casts to DWORD lossless.
constexpr DWORD k_max_chunk = 0x40000000;
// Seconds from 1601-01-01 (the FILETIME epoch) to 1970-01-01.
constexpr int64_t k_epoch_difference = 11644473600;
// A FILETIME tick is 100 ns, which is also why handle_info multiplies the leftover ticks by 100.
constexpr int64_t k_ticks_per_second = 10000000;

HANDLE handle_of(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

intptr_t value_of(HANDLE handle) {
    return reinterpret_cast<intptr_t>(handle);
}

// True when the handle is a symbolic link or junction (a name-surrogate reparse
// point) opened with FILE_FLAG_OPEN_REPARSE_POINT.
bool is_name_surrogate(HANDLE handle, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return false;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        return true;  // a reparse point of unknown kind is not trusted
    }
    // Other reparse points, such as deduplicated files, give false here, so handle_info goes on to
    // class them as folders or regular files.
    return IsReparseTagNameSurrogate(tag.ReparseTag);
}

Result<FileInfo> handle_info(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION data{};
    if (!GetFileInformationByHandle(handle, &data)) {
        return error(last_os_error_text());
    }
    FileInfo info;
    // The link test has to come first: a junction also carries the directory attribute and would
    // otherwise be reported as a folder. When the handle was opened with links followed, the
    // attributes are the target's, so no link is seen. An object that matches no branch keeps the
    // default kind of FileInfo.
    if (is_name_surrogate(handle, data.dwFileAttributes)) {
        info.kind = FileInfo::Kind::link;
    } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        info.kind = FileInfo::Kind::directory;
    } else if (GetFileType(handle) == FILE_TYPE_DISK) {
        info.kind = FileInfo::Kind::regular;
    }
    // The size comes in two 32-bit halves: high 1 and low 5 give 4294967301. The high half is
    // widened before the shift, since shifting a 32-bit value by 32 is undefined.
    info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                     data.ftLastWriteTime.dwLowDateTime;
    // Ticks count up from 1601, so the division rounds down.
    info.mtime_seconds = static_cast<int64_t>(ticks / k_ticks_per_second) - k_epoch_difference;
    // The remainder is never negative, even before 1970. Half a second before that date is
    // 116444735995000000 ticks, which gives -1 seconds and 500000000 nanoseconds.
    info.mtime_nanoseconds = static_cast<int64_t>(ticks % k_ticks_per_second) * 100;
    // Only the read-only attribute feeds these bits, so they are the same for owner, group and
    // others and never include execute.
    info.permissions = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    return info;
}

// Volume serial number and file index together identify a file. If either query fails the answer
// is false, so a caller treats the files as different. Both handles must be open during the
// comparison, because the index of a deleted file can be reused.
bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

// Delete sharing is left out, so while the handle is open the file cannot be deleted or renamed by
// others. Folders fail to open here because FILE_FLAG_BACKUP_SEMANTICS is not set. Failure gives
// INVALID_HANDLE_VALUE, with the reason still in GetLastError.
HANDLE open_for_reading(const std::filesystem::path& path, DWORD flags) {
    return CreateFileW(extended_length_path(path).c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN | flags, nullptr);
}

}  // namespace

// The mode bits from handle_info reflect the read-only attribute alone and say nothing about other
// users' access, so `info` does not enter into the answer.
bool others_may_read(const FileInfo& info) {
    (void)info;
    return false;
}

// With LinkPolicy::follow whatever opens is accepted, with no check of its kind. Otherwise only a
// regular file passes, and a missing file or folder on the way is told apart as
// ErrorKind::not_found.
Result<File> File::open_read(const std::filesystem::path& path, LinkPolicy links) {
    if (links == LinkPolicy::follow) {
        HANDLE handle = open_for_reading(path, 0);
        if (handle == INVALID_HANDLE_VALUE) {
            return error(last_os_error_text());
        }
        return File(value_of(handle), path);
    }
    // The reparse point itself is opened, so a link put at the name is seen,
    // not followed.
    OwnedHandle own;
    own.value = open_for_reading(path, FILE_FLAG_OPEN_REPARSE_POINT);
    if (own.value == INVALID_HANDLE_VALUE) {
        // Saved at once because both the error kind and the text are made from this one code.
        const DWORD code = GetLastError();
        const bool absent = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        return error(absent ? ErrorKind::not_found : ErrorKind::other,
                     os_error_text(static_cast<int>(code)));
    }
    Result<FileInfo> info = handle_info(own.value);
    KIVO_TRY(info);
    if (info->kind != FileInfo::Kind::regular) {
        return error(k_not_regular_file);
    }
    BY_HANDLE_FILE_INFORMATION data{};
    if (GetFileInformationByHandle(own.value, &data) &&
        (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // A reparse point that is no link (deduplicated or cloud files) is read
        // through its filter: reopen it, and make sure the name still names the
        // same file.
        OwnedHandle content;
        content.value = open_for_reading(path, 0);
        if (content.value == INVALID_HANDLE_VALUE) {
            return error(last_os_error_text());
        }
        // The name was opened twice and could have been pointed elsewhere in between. The kind
        // check was made on the first handle, so it counts for the second only if both are the
        // same file.
        if (!same_file(own.value, content.value)) {
            return error(k_not_regular_file);
        }
        return File(value_of(content.release()), path);
    }
    return File(value_of(own.release()), path);
}

// Links are followed, so the kind checked is that of the target. Unlike open_read with
// LinkPolicy::follow, a device is refused here, after the open and before any read.
Result<File> File::open_regular(const std::filesystem::path& path) {
    OwnedHandle own;
    own.value = open_for_reading(path, 0);
    if (own.value == INVALID_HANDLE_VALUE) {
        return error(last_os_error_text());
    }
    Result<FileInfo> info = handle_info(own.value);
    KIVO_TRY(info);
    if (info->kind != FileInfo::Kind::regular) {
        return error(k_not_regular_file);
    }
    return File(value_of(own.release()), path);
}

// An existing file is emptied. Share mode 0 keeps others from opening it for reading or writing
// until close, and the handle itself can only write. The permissions argument is ignored.
Result<File> File::create(const std::filesystem::path& path, uint32_t) {
    HANDLE handle = CreateFileW(extended_length_path(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return error(last_os_error_text());
    }
    return File(value_of(handle), path);
}

Result<File> File::create_new(const std::filesystem::path& path, uint32_t) {
    // CREATE_NEW fails on any existing name, a link included.
    HANDLE handle =
        CreateFileW(extended_length_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return error(last_os_error_text());
    }
    return File(value_of(handle), path);
}

// Makes a single ReadFile call, so fewer bytes than asked for may come back: a 3 GiB request
// yields at most 1 GiB. Callers loop until they get 0, which marks the end of the file.
Result<size_t> File::read(void* buffer, size_t size) {
    size_t ask = size > k_max_chunk ? k_max_chunk : size;
    if (file_faults::active()) {
        // An injected fault returns before ReadFile runs, so the file position has not moved.
        if (int fault = file_faults::before_read(m_fault_path, ask); fault != 0) {
            return error(os_error_text(fault));
        }
    }
    DWORD got = 0;
    if (!ReadFile(handle_of(m_handle), buffer, static_cast<DWORD>(ask), &got, nullptr)) {
        // The writer of a pipe closing is the pipe's end of file.
        if (GetLastError() == ERROR_BROKEN_PIPE) {
            return size_t{0};
        }
        return error(last_os_error_text());
    }
    return static_cast<size_t>(got);
}

// Repeats until everything is written, so 2.5 GiB takes at least three calls. On failure the
// earlier chunks stay in the file and the position stays after them. A size of 0 succeeds without
// touching the handle.
Status File::write(const void* data, size_t size) {
    const auto* in = static_cast<const char*>(data);
    while (size > 0) {
        size_t ask = size > k_max_chunk ? k_max_chunk : size;
        if (file_faults::active()) {
            if (int fault = file_faults::before_write(m_fault_path, ask); fault != 0) {
                return error(os_error_text(fault));
            }
        }
        DWORD written = 0;
        if (!WriteFile(handle_of(m_handle), in, static_cast<DWORD>(ask), &written, nullptr)) {
            return error(last_os_error_text());
        }
        if (file_faults::active()) {
            file_faults::after_write(m_fault_path, written);
        }
        in += written;
        // Advancing by what was written, not by what was asked, lets a short write resume at the
        // right byte.
        size -= written;
    }
    return {};
}

Status File::skip(uint64_t count) {
    // A larger count would turn negative in the signed cast and move the position backwards.
    if (count > static_cast<uint64_t>(std::numeric_limits<LONGLONG>::max())) {
        return error(os_error_text(ERROR_ARITHMETIC_OVERFLOW));
    }
    // Without the sparse mark NTFS allocates what is passed over; a file
    // system that has no such mark (FAT) fills it in, which only costs space.
    DWORD returned = 0;
    (void)DeviceIoControl(handle_of(m_handle), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned,
                          nullptr);
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(count);
    // The move is relative: after 10 bytes from the start, skip(5) makes the next write begin at
    // offset 15. Moving the position does not lengthen the file, so a gap at the very end needs
    // set_size.
    if (!SetFilePointerEx(handle_of(m_handle), distance, nullptr, FILE_CURRENT)) {
        return error(last_os_error_text());
    }
    return {};
}

Status File::set_size(uint64_t size) {
    if (size > static_cast<uint64_t>(std::numeric_limits<LONGLONG>::max())) {
        return error(os_error_text(ERROR_ARITHMETIC_OVERFLOW));
    }
    // This sets the end of the file directly and leaves the current position alone, so it can be
    // called between writes.
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(handle_of(m_handle), FileEndOfFileInfo, &end, sizeof end)) {
        return error(last_os_error_text());
    }
    return {};
}

Result<uint64_t> File::size() {
    LARGE_INTEGER value{};
    if (!GetFileSizeEx(handle_of(m_handle), &value)) {
        return error(last_os_error_text());
    }
    return static_cast<uint64_t>(value.QuadPart);
}

Result<FileInfo> File::info() {
    return handle_info(handle_of(m_handle));
}

Status File::set_permissions(uint32_t permissions) {
    // The attributes are written back together with the file times, so the current values are read
    // first and only the attributes are changed.
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handle_of(m_handle), FileBasicInfo, &basic, sizeof basic)) {
        return error(last_os_error_text());
    }
    DWORD attributes = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    // Any write bit makes the file writable: 0644 & 0222 is 0200, so the attribute goes, while
    // 0444 gives 0 and sets it.
    if ((permissions & 0222) == 0) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    // Zero would mean "leave the attributes as they are".
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handle_of(m_handle), FileBasicInfo, &basic, sizeof basic)) {
        return error(last_os_error_text());
    }
    return {};
}

Status File::set_modification_time(int64_t seconds) {
    // The last second whose tick count still fits a signed 64-bit value: 922337203685 -
    // 11644473600 = 910692730085.
    constexpr int64_t latest =
        std::numeric_limits<int64_t>::max() / k_ticks_per_second - k_epoch_difference;
    // Tested before the sum below, which could otherwise overflow. The lower bound is 1601-01-01,
    // as ticks cannot be negative.
    if (seconds < -k_epoch_difference || seconds > latest) {
        return error(os_error_text(ERROR_INVALID_PARAMETER));
    }
    uint64_t ticks = static_cast<uint64_t>(seconds + k_epoch_difference) *
                     static_cast<uint64_t>(k_ticks_per_second);
    FILETIME time{};
    time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    // The null leaves the creation time alone; the last access time is set to the same value as
    // the modification time.
    if (!SetFileTime(handle_of(m_handle), nullptr, &time, &time)) {
        return error(last_os_error_text());
    }
    return {};
}

Status File::sync() {
    if (file_faults::active()) {
        if (int fault = file_faults::before_sync(m_fault_path); fault != 0) {
            return error(os_error_text(fault));
        }
    }
    // FlushFileBuffers needs write access, so this fails on a File opened for reading.
    if (!FlushFileBuffers(handle_of(m_handle))) {
        return error(last_os_error_text());
    }
    return {};
}

// The test fault seam applies to finish_sync, as on POSIX.
Status File::begin_sync() {
    if (!FlushFileBuffers(handle_of(m_handle))) {
        return error(last_os_error_text());
    }
    return {};
}

Status File::close() {
    if (m_handle == k_closed) {
        return {};
    }
    HANDLE handle = handle_of(m_handle);
    // Marked closed before the call, so that even after a failure a second close does nothing. The
    // system may reuse the handle value, and closing it again could hit an unrelated object.
    m_handle = k_closed;
    if (!CloseHandle(handle)) {
        return error(last_os_error_text());
    }
    return {};
}

// Declared in fs.h; lives here to share the handle conversion with File::info.
Result<FileInfo> file_info(const std::filesystem::path& path, LinkPolicy links) {
    // FILE_FLAG_BACKUP_SEMANTICS lets folders be opened as well as files; no
    // access right is needed to read metadata.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    // LinkPolicy::refuse does not fail on a link here: the link itself is opened and handle_info
    // reports it as Kind::link.
    if (links == LinkPolicy::refuse) {
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    }
    OwnedHandle own;
    // Asking for no access and sharing everything lets this succeed on a file that another handle
    // holds exclusively, such as one from File::create.
    own.value = CreateFileW(extended_length_path(path).c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, flags, nullptr);
    if (own.value == INVALID_HANDLE_VALUE) {
        return error(last_os_error_text());
    }
    return handle_info(own.value);
}

}  // namespace kivo
