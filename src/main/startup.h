// Start-up: load the configuration, ask for the archive folder on the first
// run, open the catalog, and reconcile the repositories of both.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "archive/archive_folder.h"
#include "config/config.h"
#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// How start-up uses the archive folder's lock.
enum class StartupLock {
    // A command that writes: a busy archive folder ends the program, and the
    // lock is held in the result until the command is done.
    Hold,
    // Status and the menu: reconciliation runs only when the lock is free, and
    // start-up lets it go again (the menu takes it per writing flow).
    ReconcileWhenFree,
    // A dry run writes nothing: no first-run question, no archive folder, lock
    // file or catalog file is made, and reconciliation works on a copy of the
    // catalog in memory (configured repositories it lacks have no sessions).
    ReadOnly,
};

// Whether reconciliation may rewrite kivo.toml.
enum class ConfigSave { WhenChanged, Never };

struct StartupResult {
    AppConfig config;
    Catalog catalog;
    // The archive folder under its lock; held only with StartupLock::Hold.
    std::optional<WritableArchive> writable;
};

// Loads the configuration (asking for the archive folder on the first run),
// creates a missing archive folder (warning when repositories were expected in
// it), takes its lock as `lock_use` says, opens the catalog and reconciles.
// Error: the line of a fatal failure, for the caller to print before it ends
// with status 1 (a busy archive folder, or no archive folder configured for a
// read-only start, behind `failure_prefix`).
// With `given_archive` (`kivo init --archive DIR`) the first run's setup
// takes that folder instead of asking, and a configuration that names an
// archive folder already is refused behind `failure_prefix`, unchanged.
Result<StartupResult> run_startup(StartupLock lock_use, std::string_view failure_prefix,
                                  const std::optional<std::string>& given_archive = std::nullopt);

// Adds catalog rows missing from the configuration and configuration entries
// missing from the catalog, matched by path; problems become warnings on stderr.
// The configuration is saved when it changed, unless `save` is Never.
void reconcile_repositories(AppConfig& config, Catalog& catalog,
                            ConfigSave save = ConfigSave::WhenChanged);

}  // namespace kivo
