#include "platform/text.h"

namespace kivo {

std::string path_to_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

}  // namespace kivo
