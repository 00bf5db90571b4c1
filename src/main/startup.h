// Start-up: load the configuration, ask for the archive folder on the first
// run, open the catalog, and reconcile the repositories of both.
#pragma once

#include "config/config.h"
#include "db/catalog.h"

namespace kivo {

struct StartupResult {
    AppConfig config;
    Catalog catalog;
};

// Never returns on a fatal failure: prints its line and ends the program with status 1.
StartupResult run_startup();

// Adds catalog rows missing from the configuration and configuration entries
// missing from the catalog, matched by path; problems become warnings on stderr.
void reconcile_repositories(AppConfig& config, Catalog& catalog);

}  // namespace kivo
