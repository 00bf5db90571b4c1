// The menu flows that only read: the list of sessions and the verification.
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/verify_archive.h"
#include "main/frontends.h"
#include "main/menu_flows.h"
#include "main/session_list.h"
#include "main/verify_report.h"
#include "terminal/prompt.h"

namespace kivo {

// A failure to print the sessions is shown as an error line, but the flow still succeeds, so the
// menu comes back.
MenuFlow sessions_flow(AppConfig& config, Catalog& catalog, Prompter& prompts) {
    Result<std::optional<Repository>> chosen =
        pick_repository(catalog, prompts, "Select repository to list its sessions");
    KIVO_TRY(chosen);
    if (!chosen->has_value()) {
        return {};
    }
    if (Status shown = print_sessions({config, catalog}, **chosen); !shown) {
        print_error_line("Error: " + shown.error());
    }
    return {};
}

// Verifies the one chosen repository: it is the only entry in the list handed over, and the
// request names it too. Findings are printed through `report`.
MenuFlow verify_flow(AppConfig& config, Catalog& catalog, Prompter& prompts) {
    Result<std::optional<Repository>> chosen =
        pick_repository(catalog, prompts, "Select repository to verify");
    KIVO_TRY(chosen);
    if (!chosen->has_value()) {
        return {};
    }
    VerifyRequest request;
    request.repo = (*chosen)->name;
    MenuFrontend frontend(prompts);
    VerifyTextReport report;
    Result<VerifyRun> run =
        verify_archive({config, catalog}, {**chosen}, request, frontend, report);
    // These two kinds have to reach run_menu unprinted: cancelled brings "Verification cancelled."
    // and the menu again, interrupted ends the program. Any other error is printed below and the
    // menu goes on.
    if (!run && (run.kind() == ErrorKind::interrupted || run.kind() == ErrorKind::cancelled)) {
        return std::move(run).take_error();
    }
    if (!run) {
        print_error_line("Error: " + run.error());
    }
    return {};
}

}  // namespace kivo
