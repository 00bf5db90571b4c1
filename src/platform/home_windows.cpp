/*
 * Reads HOME, then USERPROFILE, as UTF-16, asking first for the size and then for the value.
 */
#include "platform/home.h"

#include <windows.h>

#include <string>

namespace kivo {

namespace {

// The variable's UTF-16 value, when it is set and holds no unpaired surrogate.
std::optional<std::filesystem::path> usable_variable(const wchar_t* name) {
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        return std::filesystem::path();  // set, but empty
    }
    std::wstring value(size, L'\0');
    DWORD length = GetEnvironmentVariableW(name, value.data(), size);
    // The size counts the closing null but the length does not: "C:\Me" gives 6, then 5, so this
    // drops the null.
    value.resize(length);
    int check = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(),
                                    static_cast<int>(value.size()), nullptr, 0, nullptr, nullptr);
    // An unpaired surrogate makes the conversion return 0. Empty input returns 0 as well, hence
    // the second test.
    if (check == 0 && !value.empty()) {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

}  // namespace

std::optional<std::filesystem::path> home_folder() {
    if (auto home = usable_variable(L"HOME")) {
        return home;
    }
    return usable_variable(L"USERPROFILE");
}

}  // namespace kivo
