// The subcommand branches: run, register, restore, status, unregister.
#pragma once

#include <string_view>

#include "config/config.h"
#include "db/catalog.h"
#include "main/cli.h"
#include "main/exit_status.h"
#include "main/startup.h"

namespace kivo {

// Runs one subcommand; returns the exit status. `writable` is the archive
// folder that start-up locked for a command that writes (startup_lock() Hold):
// set for run (but for a dry run), unregister and verify --repair.
int run_command(const CliCommand& command, AppConfig& config, Catalog& catalog,
                const std::optional<WritableArchive>& writable);

// How start-up treats the archive folder for the command: a command that
// writes to the archive folder, the catalog or the configuration holds its
// lock (all but status, sessions, verify without --repair and a dry run); a dry run starts
// read-only.
StartupLock startup_lock(const CliCommand& command);

}  // namespace kivo
