#include <windows.h>

#include <utility>

#include "platform/confined_folder.h"
#include "platform/dir_list.h"
#include "platform/file_faults.h"
#include "platform/fs.h"
#include "platform/long_path.h"
#include "platform/os_error.h"
#include "platform/owned_handle_windows.h"
#include "platform/reparse_tag.h"

namespace kivo {

namespace {

// Opens the folder itself, not what a reparse point at its name leads to. The
// share mode leaves out FILE_SHARE_DELETE: while the handle is open nobody can
// rename the folder away and put a link in its place.
HANDLE open_folder(const std::filesystem::path& path, DWORD flags) {
    return CreateFileW(extended_length_path(path).c_str(),
                       FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

bool is_plain_folder(HANDLE handle) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        return false;
    }
    return (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// A folder that is no link: a reparse point that names another place
// (symbolic link, junction) is refused, one that does not (a cloud
// placeholder) is the folder it is, as the folder walk sees it.
bool is_folder_not_link(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        return false;
    }
    return (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           !is_link_entry_kind(tag.FileAttributes, tag.ReparseTag);
}

constexpr int k_temp_attempts = 100;

intptr_t value_of(HANDLE handle) {
    return reinterpret_cast<intptr_t>(handle);
}

}  // namespace

Result<ConfinedFolder> ConfinedFolder::open_root(const std::filesystem::path& root) {
    HANDLE handle = open_folder(root, 0);
    if (handle == INVALID_HANDLE_VALUE) {
        return error(last_os_error_text());
    }
    return ConfinedFolder(value_of(handle), root);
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
    // The handle of each parent stays open while its child is opened, so no
    // component on the way can be swapped for a link in between.
    OwnedHandle current;
    if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(m_handle),
                         GetCurrentProcess(), &current.value, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        current.value = INVALID_HANDLE_VALUE;
        return error(last_os_error_text());
    }
    std::filesystem::path path = m_path;
    for (const auto& component : relative) {
        const std::wstring& name = component.native();
        if (name.empty() || name == L".") {
            continue;
        }
        path /= component;
        if (name == L".." || component.has_root_name() || component.has_root_directory()) {
            why = BelowFailure::not_plain;
            return error(not_a_plain_folder_text(path));
        }
        if (create && !CreateDirectoryW(extended_length_path(path).c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            return error(last_os_error_text());
        }
        OwnedHandle next;
        next.value = open_folder(path, FILE_FLAG_OPEN_REPARSE_POINT);
        if (next.value == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
                why = BelowFailure::absent;
            }
            return error(os_error_text(static_cast<int>(code)));
        }
        // Writing goes only into plain folders; reading also passes through a
        // cloud placeholder, which is the folder it is.
        if (!(create ? is_plain_folder(next.value) : is_folder_not_link(next.value))) {
            why = BelowFailure::not_plain;
            return error(not_a_plain_folder_text(path));
        }
        CloseHandle(current.release());
        current.value = next.release();
    }
    return ConfinedFolder(value_of(current.release()), path);
}

Result<File> ConfinedFolder::open_file_read(const std::string& name, BelowFailure& why) const {
    why = BelowFailure::other;
    // This folder's handle keeps it where it is, so the file is opened by its
    // full name; File refuses a reparse point that is a link.
    const std::filesystem::path path = path_of(name);
    Result<File> file = File::open_read(path, LinkPolicy::refuse);
    if (file) {
        return file;
    }
    if (file.error() == k_not_regular_file) {
        why = BelowFailure::not_plain;
    } else if (file.kind() == ErrorKind::not_found) {
        why = BelowFailure::absent;
    }
    return file;
}

Result<std::pair<File, std::string>> ConfinedFolder::create_temp(uint32_t,
                                                                 std::string_view prefix) const {
    for (int attempt = 0;; ++attempt) {
        std::string name = unique_temp_name(prefix);
        std::filesystem::path path = path_of(name);
        // CREATE_NEW fails on any existing name, a link included.
        HANDLE handle =
            CreateFileW(extended_length_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            return std::pair<File, std::string>(File(value_of(handle), path), name);
        }
        DWORD code = GetLastError();
        if ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) ||
            attempt + 1 == k_temp_attempts) {
            return error(os_error_text(static_cast<int>(code)));
        }
    }
}

Status ConfinedFolder::move_to(const std::string& name, const ConfinedFolder& to,
                               const std::string& to_name) const {
    // A read-only file refuses to be replaced; what replaces it brings its own
    // attributes, so the old one's go.
    const std::wstring target = extended_length_path(to.path_of(to_name));
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
        SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    // Both folders are held open, so neither can be swapped for a link; a
    // rename replaces the entry itself: a link at `to_name` is swapped out.
    if (!MoveFileExW(extended_length_path(path_of(name)).c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return error(last_os_error_text());
    }
    return {};
}

Status ConfinedFolder::replace(const std::string& temp_name, const std::string& name) const {
    return move_to(temp_name, *this, name);
}

Status ConfinedFolder::remove_file(const std::string& name) const {
    if (!DeleteFileW(extended_length_path(path_of(name)).c_str())) {
        return error(last_os_error_text());
    }
    return {};
}

// The open handle of this folder keeps it and every folder above it where they
// are (no FILE_SHARE_DELETE), so a name in it is reached without passing a link.
Result<std::optional<FileInfo>> ConfinedFolder::entry_info(const std::string& name) const {
    const std::filesystem::path path = path_of(name);
    Result<FileInfo> info = file_info(path, LinkPolicy::refuse);
    if (!info) {
        if (is_absent(path)) {
            return std::optional<FileInfo>();
        }
        return std::move(info).take_error();
    }
    return std::optional<FileInfo>(*info);
}

Status ConfinedFolder::remove_entry(const std::string& name, bool with_content) const {
    return with_content ? delete_tree(path_of(name)) : kivo::remove_entry(path_of(name));
}

// NTFS journals its metadata: a created or renamed name survives a crash
// without a flush of its folder. The test fault seam still applies.
Status ConfinedFolder::sync() const {
    if (file_faults::active()) {
        if (int fault = file_faults::before_folder_sync(m_path.string()); fault != 0) {
            return error(os_error_text(fault));
        }
    }
    return {};
}

void ConfinedFolder::close() {
    if (m_handle != k_closed) {
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
        m_handle = k_closed;
    }
}

}  // namespace kivo
