/*
 * Claims the name with no sharing, so other opens fail until the handle is closed, then writes in
 * pieces. A failed write leaves the new file in place.
 */
#include <windows.h>

#include "platform/long_path.h"
#include "platform/new_file.h"
#include "platform/os_error.h"

namespace kivo {

Status write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    // CREATE_NEW fails on any existing name, a reparse point included.
    HANDLE handle = CreateFileW(extended_length_path(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return error(last_os_error_text());
    }
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit count, so a piece is at most 1 GiB: 2.5 GiB needs at least
        // three calls.
        DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
            // Taken before CloseHandle, which may change the last error.
            std::string text = last_os_error_text();
            CloseHandle(handle);
            return error(text);
        }
        bytes.remove_prefix(written);
    }
    if (!CloseHandle(handle)) {
        return error(last_os_error_text());
    }
    return {};
}

}  // namespace kivo
