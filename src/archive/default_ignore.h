// The content written to a repository's .kivo.ignore when it has none.
#pragma once

#include <string_view>

namespace kivo {

// The default exclusion file: UTF-8, line-feed line ends, the last line ended too.
extern const std::string_view k_default_ignore_content;

}  // namespace kivo
