// The interactive menu, shown when kivo starts without a subcommand.
#pragma once

#include "config/config.h"
#include "db/catalog.h"
#include "platform/result.h"
#include "terminal/prompter.h"

namespace kivo {

// Returns when the user chooses Exit, or with the error text when the terminal
// failed and nothing more can be asked; the caller prints it and ends.
Status run_menu(AppConfig& config, Catalog& catalog);

// The same, asking everything through `prompts`.
Status run_menu(AppConfig& config, Catalog& catalog, Prompter& prompts);

}  // namespace kivo
