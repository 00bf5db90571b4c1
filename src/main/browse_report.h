// The ls, diff and find commands: each looks the repository up, calls its
// intent and words the answer as text or as one JSON document.
#pragma once

#include "app/list_files.h"
#include "config/config.h"
#include "db/catalog.h"
#include "main/browse_commands.h"

#include <string>
#include <string_view>

namespace kivo {

// Each returns the exit status; a failure is one line on standard error.
int run_ls(const LsCommand& command, AppConfig& config, Catalog& catalog);
int run_diff(const DiffCommand& command, AppConfig& config, Catalog& catalog);
int run_find(const FindCommand& command, AppConfig& config, Catalog& catalog);

// The text `kivo ls` prints: a heading naming the session, then one line per
// file with its size, local modification time and path.
std::string session_files_text(const Repository& repository, const SessionFiles& listed,
                               bool with_git_state = true);

}  // namespace kivo
