// The interactive menu, shown when kivo starts without a subcommand.
#pragma once

#include "config/config.h"
#include "db/catalog.h"

namespace kivo {

// Returns the exit status: success when the user chooses Exit, failure (its
// line printed) when the terminal cannot be used, an interrupt's on Ctrl-C.
int run_menu(AppConfig& config, Catalog& catalog);

}  // namespace kivo
