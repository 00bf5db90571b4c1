// Creating a file that must not exist yet. Used where following a link that
// appeared at the name would write outside the folder meant.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace kivo {

// Creates the file and writes the bytes, only when nothing at all is at the
// name: an existing file, folder or link (even a dangling one) makes it fail
// without touching anything. Error: the OS error text.
Status write_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kivo
