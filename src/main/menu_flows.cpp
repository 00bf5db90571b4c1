/*
 * Registers and unregisters repositories from the menu, and supplies the repository choice that
 * other flows share. pick_repository lists the usable repositories and passes them to
 * choose_repository_or_cancel, which gets its labels from repository_names; unregister_flow calls
 * the chooser directly so that it can report a failed listing. Both flows gather their answers
 * first, then call one operation and print its result, returning success even if that operation
 * failed.
 */
#include "main/menu_flows.h"

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/home_path.h"
#include "db/catalog_ops.h"
#include "main/frontends.h"
#include "main/repository_ops.h"
#include "main/usable_repositories.h"
#include "terminal/prompt.h"

namespace kivo {

namespace {

constexpr char k_cancel_item[] = "<- Cancel (Go Back)";

}  // namespace

// Entry i is the name of repositories[i]; callers rely on this to turn a chosen index back into a
// repository.
std::vector<std::string> repository_names(const std::vector<Repository>& repositories) {
    std::vector<std::string> names;
    names.reserve(repositories.size());
    for (const Repository& repository : repositories) {
        names.push_back(repository.name);
    }
    return names;
}

Result<std::optional<Repository>> choose_repository_or_cancel(
    Prompter& prompts, const std::string& prompt, const std::vector<Repository>& repositories) {
    std::vector<std::string> items = repository_names(repositories);
    items.emplace_back(k_cancel_item);
    flush_output();
    // The cancel item is last, so with three repositories they are 0 to 2 and cancel is 3; any
    // other index is valid in `repositories`.
    const size_t cancel = items.size() - 1;
    // Nothing highlighted: a stray Enter must not pick a repository to act on.
    Result<size_t> chosen = prompts.select(prompt, items, std::nullopt);
    KIVO_TRY(chosen);
    // By index: a repository may itself be called like the cancel item.
    if (*chosen == cancel) {
        return std::optional<Repository>();
    }
    return std::optional<Repository>(repositories[*chosen]);
}

Result<std::optional<Repository>> pick_repository(Catalog& catalog, Prompter& prompts,
                                                  const std::string& prompt) {
    Result<std::vector<Repository>> listed = list_usable_repositories(catalog);
    // A failed listing and an empty one get the same line here. The failure is tested first, since
    // the list can only be read when there is one.
    if (!listed || listed->empty()) {
        std::cout << k_none_registered_line;
        return std::optional<Repository>();
    }
    return choose_repository_or_cancel(prompts, prompt, *listed);
}

// Nothing is registered until every question has been answered, so going back at any prompt leaves
// the configuration and catalog as they were.
MenuFlow register_flow(AppConfig& config, Catalog& catalog, Prompter& prompts) {
    flush_output();
    Result<std::string> name =
        prompts.text("Repository name", PromptTheme::Plain, {}, EscKey::GoesBack);
    KIVO_TRY(name);
    Result<std::string> path =
        prompts.text("Absolute source directory", PromptTheme::Plain, {}, EscKey::GoesBack);
    KIVO_TRY(path);
    Result<bool> encrypt = prompts.yes_no("Encrypt this archive?", false);
    KIVO_TRY(encrypt);
    Result<size_t> mode = prompts.select(
        "Select Backup Mode",
        {"1. One-way Sync (Reflect local deletions - Default)", "2. Snapshot (Keep history)"}, 0);
    KIVO_TRY(mode);

    // Stays absent for an unencrypted repository, for which neither the password nor the keyring
    // is asked about.
    std::optional<std::string> password;
    bool keep = false;
    if (*encrypt) {
        Result<std::string> typed = prompt_new_password(prompts, EscKey::GoesBack);
        KIVO_TRY(typed);
        Result<bool> wanted = prompts.yes_no("Store password securely in OS Keyring?", true);
        KIVO_TRY(wanted);
        // Declined: the password confirmed still becomes the repository's, and
        // the registration warns that it was not kept.
        keep = *wanted;
        // Moved out only after the keyring question, the last prompt that can still leave the
        // flow.
        password = std::move(typed).value();
    }

    // `*mode == 0` is true for one-way sync, the first item and the default, and false for
    // snapshots, which are index 1.
    Status registered =
        register_repository(config, catalog, *name, expand_home(*path), *encrypt, *mode == 0,
                            password, std::cout, false, std::cerr, true, keep);
    if (!registered) {
        print_error_line("Error: " + registered.error());
    }
    return {};
}

// Takes the archive run_menu opened for writing and hands it to unregister_repository, which gets
// the repository by name.
MenuFlow unregister_flow(AppConfig& config, Catalog& catalog, const WritableArchive& archive,
                         Prompter& prompts) {
    Result<std::vector<Repository>> listed = list_usable_repositories(catalog);
    if (!listed) {
        print_error_line("Error loading repositories: " + listed.error());
        return {};
    }
    if (listed->empty()) {
        std::cout << k_none_registered_line;
        return {};
    }
    Result<std::optional<Repository>> chosen =
        choose_repository_or_cancel(prompts, "Select repository to unregister", *listed);
    KIVO_TRY(chosen);
    if (!chosen->has_value()) {
        std::cout << "Unregistration cancelled.\n";
        return {};
    }
    const std::string name = (*chosen)->name;

    // The menu's frontend asks whether to go on.
    MenuFrontend frontend(prompts);
    RemovalReport removed = unregister_repository(config, catalog, archive, name, frontend);
    // Each stop has its own ending: a refusal reads like the cancel item above, a failed lookup or
    // removal is printed and the menu goes on, and only a failed question is returned.
    switch (removed.stop) {
        case RemovalStop::None:
            std::cout << "Successfully unregistered '" << name << "'.\n";
            break;
        case RemovalStop::Declined:
            std::cout << "Unregistration cancelled.\n";
            break;
        case RemovalStop::Question:
            // The terminal failed, or Ctrl-C: the menu ends.
            return removed.failure;
        case RemovalStop::Lookup:
        case RemovalStop::Removal:
            print_error_line("Error: " + removed.failure.error());
            break;
    }
    return {};
}

}  // namespace kivo
