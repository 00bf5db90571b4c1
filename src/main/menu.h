// The interactive menu, shown when kivo starts without a subcommand.
#pragma once

#include "config/config.h"
#include "db/catalog.h"

namespace kivo {

// Returns when the user chooses Exit. A terminal failure ends the program.
void run_menu(AppConfig& config, Catalog& catalog);

}  // namespace kivo
