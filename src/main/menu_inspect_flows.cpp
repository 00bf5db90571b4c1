// The menu flows that only read: the list of sessions and the verification.
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/password_store.h"
#include "main/menu_flows.h"
#include "main/session_list.h"
#include "main/usable_repositories.h"
#include "main/verify_report.h"
#include "terminal/prompt.h"

namespace kivo {

namespace {

// The repository to look at, none when the user went back or none is registered.
Result<std::optional<Repository>> pick_repository(Catalog& catalog, const std::string& prompt) {
    Result<std::vector<Repository>> listed = list_usable_repositories(catalog);
    if (!listed || listed->empty()) {
        std::cout << "No repositories registered.\n";
        return std::optional<Repository>();
    }
    flush_output();
    return choose_repository_or_cancel(prompt, *listed);
}

// The stored password, else one typed when the user wants the contents
// checked; none checks presence and size only.
Result<std::optional<std::string>> verify_password(const Repository& repository) {
    if (!repository.encrypt) {
        return std::optional<std::string>();
    }
    if (std::optional<std::string> stored = load_password(repository.name)) {
        return stored;
    }
    flush_output();
    Result<bool> wanted = prompt_yes_no(
        "No password stored for '" + repository.name + "'. Enter it to check the contents too?",
        true);
    if (!wanted) {
        return error(wanted.error());
    }
    if (!*wanted) {
        return std::optional<std::string>();
    }
    Result<std::string> typed =
        prompt_hidden("Enter decryption password for '" + repository.name + "'");
    if (!typed) {
        return error(typed.error());
    }
    return std::optional<std::string>(std::move(typed).value());
}

}  // namespace

MenuFlow sessions_flow(Catalog& catalog) {
    Result<std::optional<Repository>> chosen =
        pick_repository(catalog, "Select repository to list its sessions");
    if (!chosen) {
        return error(chosen.error());
    }
    if (!chosen->has_value()) {
        return {};
    }
    if (Status shown = print_sessions(catalog, **chosen); !shown) {
        print_error_line("Error: " + shown.error());
    }
    return {};
}

MenuFlow verify_flow(const AppConfig& config, Catalog& catalog) {
    Result<std::optional<Repository>> chosen =
        pick_repository(catalog, "Select repository to verify");
    if (!chosen) {
        return error(chosen.error());
    }
    if (!chosen->has_value()) {
        return {};
    }
    const Repository& repository = **chosen;
    Result<std::optional<std::string>> password = verify_password(repository);
    if (!password) {
        return error(password.error());
    }
    Result<bool> held = verify_repository(repository, std::nullopt, config, catalog, *password);
    if (!held) {
        print_error_line("Error: " + held.error());
    }
    return {};
}

}  // namespace kivo
