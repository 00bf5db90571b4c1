#include <windows.h>

#include "platform/long_path.h"

namespace kivo {

std::wstring extended_length_path(const std::filesystem::path& path) {
    const std::wstring& given = path.native();
    if (given.empty() || given.rfind(LR"(\\?\)", 0) == 0 || given.rfind(LR"(\\.\)", 0) == 0) {
        return given;
    }
    // GetFullPathNameW makes it absolute and turns '/' into '\': the
    // extended-length form takes the path verbatim, so it must be clean first.
    DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return given;
    }
    std::wstring full(size, L'\0');
    DWORD length = GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) {
        return given;
    }
    full.resize(length);
    if (full.rfind(LR"(\\)", 0) == 0) {
        return LR"(\\?\UNC\)" + full.substr(2);
    }
    return LR"(\\?\)" + full;
}

}  // namespace kivo
