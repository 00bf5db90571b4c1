// The flows of the interactive menu and what they share. Each flow prompts,
// calls the operations and prints their outcome; it yields an error only when
// the terminal itself failed, and the menu then ends the program.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "archive/archive_folder.h"
#include "config/config.h"
#include "db/catalog.h"
#include "main/failure_line.h"
#include "platform/result.h"
#include "terminal/prompter.h"

namespace kivo {

// What a flow prints when the catalog has no usable repository.
inline constexpr const char* k_none_registered_line = "No repositories registered.\n";

// Success, or the error text of a terminal failure.
using MenuFlow = Status;

// Each flow asks through `prompts`.
MenuFlow register_flow(AppConfig& config, Catalog& catalog, Prompter& prompts);
MenuFlow backup_flow(AppConfig& config, Catalog& catalog, const WritableArchive& archive,
                     Prompter& prompts);
MenuFlow restore_flow(AppConfig& config, Catalog& catalog, Prompter& prompts);
MenuFlow unregister_flow(AppConfig& config, Catalog& catalog, const WritableArchive& archive,
                         Prompter& prompts);
MenuFlow sessions_flow(AppConfig& config, Catalog& catalog, Prompter& prompts);
MenuFlow verify_flow(AppConfig& config, Catalog& catalog, Prompter& prompts);
MenuFlow list_files_flow(AppConfig& config, Catalog& catalog, Prompter& prompts);
// Browse & Restore's second road when kivo.toml names `offsite`: a repository
// of that copy restored, its latest session.
MenuFlow restore_from_offsite_flow(AppConfig& config, Catalog& catalog, Prompter& prompts);
MenuFlow change_password_flow(AppConfig& config, Catalog& catalog, const WritableArchive& archive,
                              Prompter& prompts);

// The names, in list order.
std::vector<std::string> repository_names(const std::vector<Repository>& repositories);

// A single-choice list of the names followed by "<- Cancel (Go Back)", with
// nothing highlighted at first. The chosen repository, or none for the cancel
// item.
Result<std::optional<Repository>> choose_repository_or_cancel(
    Prompter& prompts, const std::string& prompt, const std::vector<Repository>& repositories);

// choose_repository_or_cancel over the usable repositories; when there is
// none (or they cannot be listed), k_none_registered_line is printed. None
// when none is registered or the user went back.
Result<std::optional<Repository>> pick_repository(Catalog& catalog, Prompter& prompts,
                                                  const std::string& prompt);

}  // namespace kivo
