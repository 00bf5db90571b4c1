// Registering, removing and reporting repositories; shared by the command line
// and the menu. Progress lines go to `out`; errors are returned, not printed.
#pragma once

#include <iostream>
#include <optional>
#include <string>

#include "config/config.h"
#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

Status register_repository(AppConfig& config, Catalog& catalog, const std::string& name,
                           const std::string& source_path, bool encrypt, bool one_way_sync,
                           const std::optional<std::string>& password,
                           std::ostream& out = std::cout);

Status unregister_repository(AppConfig& config, Catalog& catalog, const std::string& name,
                             std::ostream& out = std::cout);

Status print_status(Catalog& catalog, std::ostream& out = std::cout);

}  // namespace kivo
