// The subcommand branches: run, register, restore, status, unregister.
#pragma once

#include "config/config.h"
#include "db/catalog.h"
#include "main/cli.h"

namespace kivo {

// Runs one subcommand; returns the exit status (0, or 1 after a failure line).
int run_command(const CliCommand& command, AppConfig& config, Catalog& catalog);

}  // namespace kivo
