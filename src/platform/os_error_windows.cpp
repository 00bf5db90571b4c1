/*
 * Turns Win32 codes into UTF-8 text through the system's message table; the other two functions
 * hand their codes to the first overload.
 */
#include "platform/os_error.h"

#include <windows.h>

namespace kivo {

std::string os_error_text(int code) {
    if (code == 0) {
        return k_no_error_code_text;
    }
    wchar_t* buffer = nullptr;
    // The system allocates the buffer, so it must go back through LocalFree. Inserts are ignored
    // because no arguments are passed for placeholders such as %1.
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string description;
    if (length > 0 && buffer != nullptr) {
        // Windows ends its messages with ".\r\n"; the trailing line break goes.
        while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n')) {
            --length;
        }
        int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0,
                                        nullptr, nullptr);
        description.resize(static_cast<size_t>(bytes));
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), description.data(), bytes,
                            nullptr, nullptr);
    }
    if (buffer != nullptr) {
        LocalFree(buffer);
    }
    // Reached when the system has no message for the code, or when nothing but line breaks was in
    // it.
    if (description.empty()) {
        description = "Unknown error";
    }
    return description + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() {
    return os_error_text(static_cast<int>(GetLastError()));
}

std::string os_error_text(const std::error_code& ec) {
    // Generic codes are errno values and stay out of the Win32 table: 17 is EEXIST there, but
    // ERROR_NOT_SAME_DEVICE here.
    if (ec.category() == std::system_category()) {
        return os_error_text(ec.value());
    }
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace kivo
