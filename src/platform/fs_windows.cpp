#include <windows.h>

#include "platform/extended_path_form.h"
#include "platform/file_faults.h"
#include "platform/fs.h"
#include "platform/long_path.h"
#include "platform/os_error.h"
#include "platform/reparse_tag.h"
#include "platform/text.h"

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

std::string machine_name() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size)) {
        return {};
    }
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(name), size));
}

Status make_hard_link(const fs::path& existing, const fs::path& link) {
    if (!CreateHardLinkW(extended_length_path(link).c_str(),
                         extended_length_path(existing).c_str(), nullptr)) {
        return error(os_error_text(static_cast<int>(GetLastError())));
    }
    return {};
}

fs::path comparable_path_form(const fs::path& path) {
    return fs::path(extended_length_path(path));
}

Result<fs::path> canonical_path(const fs::path& path) {
    Handle file;
    // FILE_FLAG_BACKUP_SEMANTICS lets folders be opened as well as files.
    file.value = CreateFileW(extended_length_path(path).c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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
    // The handle's name comes back as "\\?\C:\..."; people registering a
    // folder expect to see it as they know it.
    return fs::path(familiar_path_form(buffer));
}

bool is_link_entry(const fs::directory_entry& entry) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(extended_length_path(entry.path()).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        std::error_code ec;
        return entry.is_symlink(ec);
    }
    FindClose(find);
    return is_link_entry_kind(data.dwFileAttributes, data.dwReserved0);
}

namespace {

// After CreateDirectoryW found the name taken: a folder (or a link to one) is
// fine; a link that leads nowhere keeps the "already exists" text, anything
// else is no folder.
Result<bool> existing_folder(const std::wstring& folder) {
    Result<FileInfo> info = file_info(fs::path(folder), LinkPolicy::follow);
    if (!info) {
        return error(os_error_text(ERROR_ALREADY_EXISTS));
    }
    if (info->kind == FileInfo::Kind::directory) {
        return false;
    }
    return error(os_error_text(ERROR_DIRECTORY));
}

bool is_missing(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

Result<bool> make_folders_long(const std::wstring& folder) {
    if (CreateDirectoryW(folder.c_str(), nullptr)) {
        return true;
    }
    DWORD code = GetLastError();
    // A drive's root refuses to be made with a code of its own.
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_ACCESS_DENIED) {
        if (Result<bool> existing = existing_folder(folder);
            existing || code == ERROR_ALREADY_EXISTS) {
            return existing;
        }
        return error(os_error_text(static_cast<int>(code)));
    }
    // The root of "\\?\C:\" or "\\?\UNC\server\share\" is never made here.
    size_t cut = folder.find_last_of(L'\\');
    if (code != ERROR_PATH_NOT_FOUND || cut == std::wstring::npos || cut < 7) {
        return error(os_error_text(static_cast<int>(code)));
    }
    KIVO_TRY(make_folders_long(folder.substr(0, cut)));
    if (CreateDirectoryW(folder.c_str(), nullptr)) {
        return true;
    }
    // Another process may have made it in between.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        return existing_folder(folder);
    }
    return error(last_os_error_text());
}

}  // namespace

Result<bool> make_folders(const fs::path& folder) {
    std::wstring full = extended_length_path(folder);
    // "\\?\C:\a\" names the folder "a"; its parent is cut at the last separator.
    while (full.size() > 7 && full.back() == L'\\') {
        full.pop_back();
    }
    return make_folders_long(full);
}

Status set_permissions(const fs::path& path, unsigned mode) {
    const std::wstring full = extended_length_path(path);
    DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return error(last_os_error_text());
    }
    DWORD wanted = (mode & 0200) != 0 ? attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}
                                      : attributes | FILE_ATTRIBUTE_READONLY;
    if (wanted == attributes) {
        return {};
    }
    if (!SetFileAttributesW(full.c_str(), wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted)) {
        return error(last_os_error_text());
    }
    return {};
}

bool is_absent(const fs::path& path) {
    // GetFileAttributesW describes a link itself, never its target.
    return GetFileAttributesW(extended_length_path(path).c_str()) == INVALID_FILE_ATTRIBUTES &&
           is_missing(GetLastError());
}

Status remove_entry(const fs::path& path) {
    const std::wstring full = extended_length_path(path);
    DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD code = GetLastError();
        return is_missing(code) ? Status{} : error(os_error_text(static_cast<int>(code)));
    }
    // A folder link (a junction, a folder symbolic link) carries the folder
    // attribute: RemoveDirectoryW removes the link itself, never its target.
    bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!folder && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesW(full.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    BOOL removed = folder ? RemoveDirectoryW(full.c_str()) : DeleteFileW(full.c_str());
    if (!removed) {
        DWORD code = GetLastError();
        return is_missing(code) ? Status{} : error(os_error_text(static_cast<int>(code)));
    }
    return {};
}

Status replace_file(const fs::path& from, const fs::path& to) {
    if (!MoveFileExW(extended_length_path(from).c_str(), extended_length_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return error(last_os_error_text());
    }
    return {};
}

namespace {

// A flush goes through the test fault seam as File::sync does, so that tests
// can fail the flushes a run relies on on either system.
Status injected_sync_fault(const fs::path& path) {
    if (file_faults::active()) {
        if (int fault = file_faults::before_folder_sync(path.string()); fault != 0) {
            return error(os_error_text(fault));
        }
    }
    return {};
}

}  // namespace

// NTFS journals its metadata: a created or renamed name survives a crash
// without a flush of its folder.
Status sync_folder(const fs::path& folder) {
    return injected_sync_fault(folder);
}

// File::begin_sync flushed the file through the handle that wrote it.
Status finish_sync(const fs::path& path) {
    if (file_faults::active()) {
        if (int fault = file_faults::before_sync(path.string()); fault != 0) {
            return error(os_error_text(fault));
        }
    }
    return {};
}

}  // namespace kivo
