// The words of the off-site commands: `kivo copy`, `sessions --from`,
// `verify --from` (as text or one --json document), and the line a copy
// leaves in a run's report.
#pragma once

#include <chrono>
#include <string>

#include "app/offsite.h"
#include "config/config.h"
#include "db/catalog.h"
#include "main/cli.h"

namespace kivo {

// "Copied to {remote}: {n} files, {x} sent, {y} already there, in {t}".
std::string copy_summary_line(const std::string& remote, const OffsiteCopyOutcome& outcome);

// "Error copying '{name}' to '{remote}': {error}".
std::string copy_failure_line(const std::string& name, const std::string& remote,
                              const std::string& error_text);

int run_copy(const CopyCommand& command, AppConfig& config, Catalog& catalog,
             const WritableArchive& writable);
int run_sessions_from(const SessionsCommand& command, AppConfig& config);
int run_verify_from(const VerifyCommand& command, AppConfig& config);

}  // namespace kivo
