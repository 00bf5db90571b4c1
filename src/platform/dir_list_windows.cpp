/*
 * Lists folders, tests for links and deletes trees through Win32 calls on extended-length paths.
 * delete_tree prepares the path once; delete_long and delete_folder_content then call each other
 * down the tree, joining names as plain strings. Reparse points get a closer look before a folder
 * is entered, because a junction also carries the directory attribute.
 */
#include <windows.h>

#include "platform/dir_list.h"
#include "platform/long_path.h"
#include "platform/os_error.h"
#include "platform/owned_handle_windows.h"
#include "platform/reparse_tag.h"

namespace kivo {

namespace {

// A search handle must be closed with FindClose, not CloseHandle, so it needs an owner of its own.
struct FindHandle {
    HANDLE value = INVALID_HANDLE_VALUE;
    ~FindHandle() {
        if (value != INVALID_HANDLE_VALUE) {
            FindClose(value);
        }
    }
};

bool is_gone(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

FolderEntry::Kind kind_of(const WIN32_FIND_DATAW& data) {
    // Links are tested first, since a junction or folder link has the directory attribute too and
    // would otherwise be entered. For a reparse point, dwReserved0 holds the reparse tag.
    if (is_link_entry_kind(data.dwFileAttributes, data.dwReserved0)) {
        return FolderEntry::Kind::link;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return FolderEntry::Kind::directory;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        return FolderEntry::Kind::other;
    }
    return FolderEntry::Kind::regular;
}

// Only reparse points cost an open. Any failure to learn the tag answers true, so that delete_long
// removes the entry itself and does not descend into an unknown place.
bool is_link_at(const std::wstring& path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return false;
    }
    OwnedHandle handle;
    // FILE_FLAG_OPEN_REPARSE_POINT opens the link and not its target; FILE_FLAG_BACKUP_SEMANTICS
    // is required to open a folder at all.
    handle.value = CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle.value == INVALID_HANDLE_VALUE) {
        return true;  // a reparse point of unknown kind is not followed
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle.value, FileAttributeTagInfo, &tag, sizeof tag)) {
        return true;
    }
    return is_link_reparse_tag(tag.ReparseTag);
}

// Declared ahead because the two functions below call each other.
Status delete_long(const std::wstring& path);

Status delete_folder_content(const std::wstring& folder) {
    auto entries = list_folder(std::filesystem::path(folder));
    KIVO_TRY(entries);
    for (const FolderEntry& entry : *entries) {
        // `folder` must come without a trailing separator, which delete_tree sees to:
        // extended-length paths are not normalized, so a doubled backslash would not be collapsed.
        if (Status removed = delete_long(folder + L"\\" + entry.name.native()); !removed) {
            return removed;
        }
    }
    return {};
}

Status delete_long(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD code = GetLastError();
        return is_gone(code) ? Status{} : error(os_error_text(static_cast<int>(code)));
    }
    // An archived copy keeps its read-only attribute; deleting it needs it off.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        // The result is not needed: if the attribute stays on, the deletion below fails and
        // reports the error.
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A link to a folder (a junction, a folder symbolic link) goes by itself.
    if (folder && !is_link_at(path, attributes)) {
        if (Status emptied = delete_folder_content(path); !emptied) {
            return emptied;
        }
    }
    // A folder link has the directory attribute, so it too needs RemoveDirectoryW, which takes
    // away the link and leaves the target.
    BOOL removed = folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    if (!removed) {
        DWORD code = GetLastError();
        // Something else may have deleted the entry since its attributes were read; that counts as
        // success.
        return is_gone(code) ? Status{} : error(os_error_text(static_cast<int>(code)));
    }
    return {};
}

}  // namespace

Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder) {
    std::wstring pattern = extended_length_path(folder);
    // A folder "\\?\C:\a" becomes "\\?\C:\a\*", while a root that already ends in a backslash gets
    // only the star.
    if (!pattern.empty() && pattern.back() != L'\\') {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW data{};
    FindHandle find;
    // FindExInfoBasic leaves out the short 8.3 names, which are not used here, and the large fetch
    // asks for bigger batches per query.
    find.value = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                  nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find.value == INVALID_HANDLE_VALUE) {
        return error(last_os_error_text());
    }
    std::vector<FolderEntry> entries;
    // The first entry comes with the opening call, hence a do loop. `continue` jumps to the
    // condition, so skipping "." still moves on to the next entry.
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        entries.push_back({std::filesystem::path(name), kind_of(data)});
    } while (FindNextFileW(find.value, &data));
    // FindNextFileW returns false both at the end and on an error; only this code separates a
    // complete listing from a broken one.
    if (GetLastError() != ERROR_NO_MORE_FILES) {
        return error(last_os_error_text());
    }
    return entries;
}

bool is_link(const std::filesystem::path& path) {
    std::wstring full = extended_length_path(path);
    DWORD attributes = GetFileAttributesW(full.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && is_link_at(full, attributes);
}

Status delete_tree(const std::filesystem::path& path) {
    std::wstring full = extended_length_path(path);
    // "\\?\C:\a\" names the same folder, but the trailing separator would double
    // up when names are appended.
    while (full.size() > 7 && full.back() == L'\\') {
        full.pop_back();
    }
    return delete_long(full);
}

}  // namespace kivo
