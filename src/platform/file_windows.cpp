#include <windows.h>

#include "platform/file.h"
#include "platform/os_error.h"

namespace kivo {

namespace {

HANDLE handle_of(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

Result<File> File::open_read(const std::filesystem::path& path) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return error(last_os_error_text());
    }
    return File(reinterpret_cast<intptr_t>(handle));
}

Result<File> File::create(const std::filesystem::path& path) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return error(last_os_error_text());
    }
    return File(reinterpret_cast<intptr_t>(handle));
}

Result<size_t> File::read(void* buffer, size_t size) {
    auto* out = static_cast<char*>(buffer);
    size_t total = 0;
    while (total < size) {
        DWORD chunk = size - total > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size - total);
        DWORD got = 0;
        if (!ReadFile(handle_of(m_handle), out + total, chunk, &got, nullptr)) {
            return error(last_os_error_text());
        }
        if (got == 0) {
            break;
        }
        total += got;
    }
    return total;
}

Status File::write(const void* data, size_t size) {
    const auto* in = static_cast<const char*>(data);
    while (size > 0) {
        DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handle_of(m_handle), in, chunk, &written, nullptr)) {
            return error(last_os_error_text());
        }
        in += written;
        size -= written;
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

Status File::sync() {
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
    m_handle = k_closed;
    if (!CloseHandle(handle)) {
        return error(last_os_error_text());
    }
    return {};
}

}  // namespace kivo
