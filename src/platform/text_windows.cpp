#include "platform/text.h"

namespace kivo {

// A path's UTF-16 name may hold an unpaired surrogate: it becomes U+FFFD.
std::string path_to_text(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    return utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
}

// A name that does not round-trip keeps its unpaired surrogate visible.
std::string path_to_raw_text(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    return utf16_to_utf8(std::u16string(wide.begin(), wide.end()), LoneSurrogate::keep);
}

std::filesystem::path path_from_raw_text(std::string_view raw) {
    const std::u16string units = utf8_to_utf16(raw, LoneSurrogate::keep);
    return std::filesystem::path(std::wstring(units.begin(), units.end()));
}

}  // namespace kivo
