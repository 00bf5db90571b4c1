/*
 * Backs up the repositories the user ticks and restores one repository's session, both as menu
 * flows. Each flow lists the usable repositories, collects its choices through the prompter, then
 * hands the work to run_backups or restore_session with a MenuFrontend built over that same
 * prompter. A failure that belongs to the work is printed and the flow still returns success, so
 * the menu comes round again. An error is returned where a prompt failed or the work stopped for
 * such a reason, and run_menu reads its kind: cancelled goes back to the menu, any other ends it.
 */
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/backups.h"
#include "app/restore_session.h"
#include "app/session_choice.h"
#include "config/home_path.h"
#include "db/catalog_ops.h"
#include "main/frontends.h"
#include "main/menu_flows.h"
#include "main/menu_session_choice.h"
#include "main/run_report.h"
#include "main/usable_repositories.h"
#include "platform/text.h"
#include "terminal/prompt.h"

namespace kivo {

// `archive` is the writable archive run_menu opened before the call; the flow only passes it on to
// run_backups.
MenuFlow backup_flow(AppConfig& config, Catalog& catalog, const WritableArchive& archive,
                     Prompter& prompts) {
    Result<std::vector<Repository>> listed = list_usable_repositories(catalog);
    if (!listed) {
        print_error_line("Error loading repositories: " + listed.error());
        return {};
    }
    const std::vector<Repository>& repositories = *listed;
    if (repositories.empty()) {
        std::cout << "No repositories registered. Please register one first.\n";
        return {};
    }
    flush_output();
    // The answer is a list of indexes into `repositories`, which works because repository_names
    // keeps the list order.
    Result<std::vector<size_t>> marked =
        prompts.multi_select("Select repositories to backup (Space to select, Enter to confirm)",
                             repository_names(repositories));
    KIVO_TRY(marked);
    // Confirming with nothing ticked is a valid answer, not an error, so it gets its own line and
    // no run is started.
    if (marked->empty()) {
        std::cout << "Nothing was ticked, so nothing was backed up (Space ticks a repository).\n";
        return {};
    }

    // With indexes 0 and 2 marked out of three repositories, `targets` holds copies of the first
    // and the third.
    std::vector<Repository> targets;
    for (size_t index : *marked) {
        targets.push_back(repositories[index]);
    }
    // What the menu prints around each repository; as `kivo run` shows it: a
    // progress line while it works, then the summary.
    class BackupReport : public BackupListener {
      public:
        void starting(const Repository& repository) override {
            std::cout << "\nArchiving repository: " << escape_unprintable(repository.name) << " ("
                      << escape_unprintable(repository.path) << ")\n";
        }
        // Prints a repository's result, good or bad, as soon as it ends, so the flow has nothing
        // to add once run_backups returns.
        void ended(const Repository&, const Result<RepositoryBackup>& done) override {
            if (done) {
                std::cout << backup_success_text(*done) << '\n';
            } else {
                print_error_line("Error: " + done.error());
            }
        }
    };
    MenuFrontend frontend(prompts);
    BackupReport report;
    Result<BackupRunsOutcome> outcome =
        run_backups({config, catalog}, archive, targets, {}, frontend, report);
    // Only an error of the run as a whole leaves here; a single repository's failure has been
    // printed by the listener and does not end the menu.
    KIVO_TRY(outcome);
    return {};
}

// Narrows down step by step: source, repository, session, destination. The off-site question comes
// first because that road has its own listing and does not depend on what the local catalog holds.
MenuFlow restore_flow(AppConfig& config, Catalog& catalog, Prompter& prompts) {
    if (config.offsite) {
        flush_output();
        Result<size_t> source = prompts.select(
            "Restore from",
            {"The archive folder", "The off-site copy at '" + *config.offsite + "'"}, 0);
        KIVO_TRY(source);
        // Index 0 is the archive folder, highlighted at first, and index 1 the off-site copy.
        if (*source == 1) {
            return restore_from_offsite_flow(config, catalog, prompts);
        }
    }
    // A failed listing shows as an empty one.
    Result<std::vector<Repository>> listed = list_usable_repositories(catalog);
    std::vector<Repository> repositories;
    if (listed) {
        repositories = std::move(listed).value();
    }
    if (repositories.empty()) {
        std::cout << k_none_registered_line;
        return {};
    }
    Result<std::optional<Repository>> chosen =
        choose_repository_or_cancel(prompts, "Select repository to restore", repositories);
    KIVO_TRY(chosen);
    // Two layers to tell apart: a failed prompt has left at the line above, while an empty
    // optional means the cancel item was picked.
    if (!chosen->has_value()) {
        std::cout << "Restore cancelled.\n";
        return {};
    }
    const Repository& repository = **chosen;

    // No session, or a catalog that cannot say: nothing to show.
    Result<ArchiveSession> latest = chosen_session({config, catalog}, repository, std::nullopt);
    // Ends before a destination is asked for, since there would be nothing to put there.
    if (!latest) {
        std::cout << "No backups found for '" << repository.name << "'\n";
        return {};
    }
    std::cout << "Latest backup details: Session ID: " << latest->id
              << ", Timestamp: " << latest->timestamp << ", Files: " << latest->file_count
              << ", Size: " << latest->total_size << " bytes\n";
    Result<std::optional<ArchiveSession>> picked =
        choose_session_to_restore(catalog, *latest, prompts);
    KIVO_TRY(picked);
    if (!picked->has_value()) {
        std::cout << "Restore cancelled.\n";
        return {};
    }
    const ArchiveSession& session = **picked;

    flush_output();
    // Esc here yields a cancelled error, for which run_menu prints the same "Restore cancelled."
    // as the two list prompts above print themselves.
    Result<std::string> destination = prompts.text("Enter restore destination directory",
                                                   PromptTheme::Plain, {}, EscKey::GoesBack);
    KIVO_TRY(destination);
    MenuFrontend frontend(prompts);
    RestoreReport restored = restore_session({config, catalog}, repository, session.id,
                                             expand_home(*destination), {}, frontend);
    // `stop` says how far the restore got; only None goes on to the outcome below.
    switch (restored.stop) {
        case RestoreStop::None:
            break;
        case RestoreStop::PasswordLookup:
        case RestoreStop::GitState:
            // A terminal failure ends the menu; Esc at the password goes back to it.
            return error(restored.kind, restored.error);
        case RestoreStop::MissingPassword:
            print_error_line("Error: Decryption password is required but not provided or stored.");
            return {};
        case RestoreStop::Session:
        case RestoreStop::Destination:
        case RestoreStop::Restore:
            print_error_line("Error: " + restored.error);
            return {};
    }
    // Reaching this point does not yet mean success: the outcome can still carry problems, which
    // are printed one per line before the line that sums them up.
    if (!restored.outcome.ok()) {
        for (const std::string& problem : restored.outcome.problems) {
            print_error_line(escape_unprintable(problem));
        }
        print_error_line("Error: " + restore_outcome_text(restored.outcome));
    } else {
        std::cout << "Success: " << restore_outcome_text(restored.outcome) << '\n';
        std::cout << restore_summary_line(restored.outcome.bytes_restored, restored.elapsed,
                                          restored.ignore_file_put_back)
                  << '\n';
    }
    return {};
}

}  // namespace kivo
