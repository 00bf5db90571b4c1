#include <windows.h>

#include "platform/fs.h"
#include "platform/os_error.h"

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

Status write_file_impl(const fs::path& path, std::string_view bytes, bool durable) {
    Handle file;
    file.value = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.value == INVALID_HANDLE_VALUE) {
        return error(last_os_error_text());
    }
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file.value, data, chunk, &written, nullptr)) {
            return error(last_os_error_text());
        }
        data += written;
        left -= written;
    }
    if (durable && !FlushFileBuffers(file.value)) {
        return error(last_os_error_text());
    }
    return {};
}

}  // namespace

unsigned long process_id() { return static_cast<unsigned long>(GetCurrentProcessId()); }

Result<fs::path> canonical_path(const fs::path& path) {
    Handle file;
    // FILE_FLAG_BACKUP_SEMANTICS lets folders be opened as well as files.
    file.value = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           IsReparseTagNameSurrogate(data.dwReserved0);
}

Result<std::string> read_file(const fs::path& path) {
    Handle file;
    file.value = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.value == INVALID_HANDLE_VALUE) {
        return error(last_os_error_text());
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.value, buffer, sizeof buffer, &read, nullptr)) {
            return error(last_os_error_text());
        }
        if (read == 0) {
            break;
        }
        content.append(buffer, read);
    }
    return content;
}

Status write_file(const fs::path& path, std::string_view bytes) {
    return write_file_impl(path, bytes, false);
}

Status replace_file(const fs::path& from, const fs::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return error(last_os_error_text());
    }
    return {};
}

Status write_file_atomic(const fs::path& path, std::string_view bytes) {
    fs::path temp = sibling_temp_path(path);
    Status result = write_file_impl(temp, bytes, true);
    if (result) {
        result = replace_file(temp, path);
    }
    if (!result) {
        DeleteFileW(temp.c_str());
    }
    return result;
}

}  // namespace kivo
