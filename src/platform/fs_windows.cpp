#include <windows.h>

#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/reparse_tag.h"

namespace kivo {

namespace {

struct Handle {
    HANDLE value = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (value != INVALID_HANDLE_VALUE) {
            CloseHandle(value);
        }
    }
};

}  // namespace

unsigned long process_id() {
    return static_cast<unsigned long>(GetCurrentProcessId());
}

Result<fs::path> canonical_path(const fs::path& path) {
    Handle file;
    // FILE_FLAG_BACKUP_SEMANTICS lets folders be opened as well as files.
    file.value =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file.value == INVALID_HANDLE_VALUE) {
        return error(last_os_error_text());
    }
    DWORD size = GetFinalPathNameByHandleW(file.value, nullptr, 0, FILE_NAME_NORMALIZED);
    if (size == 0) {
        return error(last_os_error_text());
    }
    std::wstring buffer(size, L'\0');
    DWORD length = GetFinalPathNameByHandleW(file.value, buffer.data(), size, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= size) {
        return error(last_os_error_text());
    }
    buffer.resize(length);
    return fs::path(buffer);
}

bool is_link_entry(const fs::directory_entry& entry) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(entry.path().c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        std::error_code ec;
        return entry.is_symlink(ec);
    }
    FindClose(find);
    return is_link_entry_kind(data.dwFileAttributes, data.dwReserved0);
}

Status replace_file(const fs::path& from, const fs::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return error(last_os_error_text());
    }
    return {};
}

// NTFS journals its metadata: a created or renamed name survives a crash
// without a flush of its folder.
Status sync_folder(const fs::path&) {
    return {};
}

// Windows has no flush of a whole volume for an unprivileged process; files that
// must be durable there are flushed one by one with File::sync.
Status sync_file_system(const fs::path&) {
    return {};
}

}  // namespace kivo
