// The restore: writes every file of one archive session back below a destination.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// "Successfully restored {count} files to '{destination}'." or an error text.
Result<std::string> restore_archive(const Repository& repository, int64_t session_id,
                                    const std::string& destination, const std::string& target_dir,
                                    Catalog& catalog, const std::optional<std::string>& password);

}  // namespace kivo
