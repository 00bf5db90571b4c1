// The menu flows that only read: the list of sessions and the verification.
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/password_lookup.h"
#include "main/frontends.h"
#include "main/menu_flows.h"
#include "main/session_list.h"
#include "main/verify_report.h"
#include "terminal/prompt.h"

namespace kivo {

MenuFlow sessions_flow(AppConfig& config, Catalog& catalog) {
    Result<std::optional<Repository>> chosen =
        pick_repository(catalog, "Select repository to list its sessions");
    KIVO_TRY(chosen);
    if (!chosen->has_value()) {
        return {};
    }
    if (Status shown = print_sessions({config, catalog}, **chosen); !shown) {
        print_error_line("Error: " + shown.error());
    }
    return {};
}

MenuFlow verify_flow(AppConfig& config, Catalog& catalog) {
    Result<std::optional<Repository>> chosen =
        pick_repository(catalog, "Select repository to verify");
    KIVO_TRY(chosen);
    if (!chosen->has_value()) {
        return {};
    }
    const Repository& repository = **chosen;
    MenuFrontend frontend;
    Result<std::optional<std::string>> password =
        find_password(config, repository, {}, frontend, PasswordUse::Verify);
    KIVO_TRY(password);
    Result<VerifyHeld> held =
        verify_repository({config, catalog}, repository, std::nullopt, *password, frontend);
    if (!held) {
        print_error_line("Error: " + held.error());
    }
    return {};
}

}  // namespace kivo
