/*
 * POSIX path names are plain bytes, so the raw conversions copy them unchanged and only
 * path_to_text replaces invalid sequences.
 */
#include "platform/text.h"

namespace kivo {

std::string path_to_text(const std::filesystem::path& path) {
    return to_valid_utf8(path.native());
}

std::string path_to_raw_text(const std::filesystem::path& path) {
    return path.native();
}

std::filesystem::path path_from_raw_text(std::string_view raw) {
    return std::filesystem::path(std::string(raw));
}

}  // namespace kivo
