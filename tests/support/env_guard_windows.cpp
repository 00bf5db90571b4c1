#include <cstdlib>

#include "platform/text.h"
#include "support/env_guard.h"

namespace kivo::test {

namespace {

// UTF-8 to UTF-16 where the bytes are UTF-8; any other byte becomes the
// unpaired surrogate U+DC00 + byte, as a name that is not Unicode looks here.
std::wstring to_variable_text(const std::string& bytes) {
    std::wstring wide;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t length = 0;
        for (size_t n = 1; n <= 4 && at + n <= bytes.size(); ++n) {
            if (is_valid_utf8(std::string_view(bytes).substr(at, n))) {
                length = n;
                break;
            }
        }
        if (length == 0) {
            wide.push_back(static_cast<wchar_t>(0xDC00 | static_cast<unsigned char>(bytes[at])));
            at += 1;
            continue;
        }
        for (char16_t unit : utf8_to_utf16(std::string_view(bytes).substr(at, length))) {
            wide.push_back(static_cast<wchar_t>(unit));
        }
        at += length;
    }
    return wide;
}

}  // namespace

std::optional<std::string> environment_variable(const std::string& name) {
    const wchar_t* value = ::_wgetenv(to_variable_text(name).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    std::wstring_view wide(value);
    return utf16_to_utf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()),
        LoneSurrogate::keep);
}

// The C runtime passes the change on to the process environment, where the
// program reads it. It cannot hold an empty value: an empty value removes the
// variable, as Windows itself does.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
    std::wstring wide_name = to_variable_text(name);
    ::_wputenv_s(wide_name.c_str(), value ? to_variable_text(*value).c_str() : L"");
}

}  // namespace kivo::test
