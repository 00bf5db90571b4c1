// The menu flows over one repository's sessions: the files of a session,
// worded as `kivo ls` words them.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/list_files.h"
#include "app/session_choice.h"
#include "db/catalog_ops.h"
#include "main/browse_report.h"
#include "main/menu_flows.h"
#include "main/menu_session_choice.h"
#include "terminal/prompt.h"

namespace kivo {

// Asks for a repository, a session and a pattern, then prints the matching files. Backing out of
// either list returns success without a word from this flow, while Esc at the pattern returns a
// cancelled error that run_menu answers with "Listing cancelled."
MenuFlow list_files_flow(AppConfig& config, Catalog& catalog, Prompter& prompts) {
    Result<std::optional<Repository>> chosen =
        pick_repository(catalog, prompts, "Select repository to list its files");
    KIVO_TRY(chosen);
    // pick_repository has already printed its line if nothing is registered.
    if (!chosen->has_value()) {
        return {};
    }
    const Repository& repository = **chosen;
    // No session, or a catalog that cannot say: nothing to show.
    Result<ArchiveSession> latest = chosen_session({config, catalog}, repository, std::nullopt);
    if (!latest) {
        std::cout << "No backups found for '" << repository.name << "'\n";
        return {};
    }
    Result<std::optional<ArchiveSession>> picked =
        choose_session(catalog, *latest, "Select session to list (newest first)", prompts);
    KIVO_TRY(picked);
    if (!picked->has_value()) {
        return {};
    }
    flush_output();
    Result<std::string> pattern =
        prompts.text("Pattern to list (.kivo.ignore syntax; Enter: every file)", PromptTheme::Plain,
                     {}, EscKey::GoesBack, EmptyAnswer::Accepted);
    KIVO_TRY(pattern);
    std::vector<std::string> patterns;
    // An empty answer must not become a pattern: Enter leaves `patterns` empty, which stands for
    // every file, while "*.txt" gives a list of that one entry.
    if (!pattern->empty()) {
        patterns.push_back(*pattern);
    }
    Result<SessionFiles> listed =
        list_session_files({config, catalog}, repository, (*picked)->id, patterns);
    if (!listed) {
        print_error_line("Error: " + listed.error());
        return {};
    }
    // A pattern that matches nothing is reported as an error instead of printing a listing with no
    // files in it.
    if (std::optional<std::string> none = no_match_text(repository, *listed, patterns)) {
        print_error_line("Error: " + *none);
        return {};
    }
    std::cout << session_files_text(repository, *listed);
    return {};
}

}  // namespace kivo
