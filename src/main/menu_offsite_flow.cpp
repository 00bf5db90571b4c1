// The restore from the off-site copy that the menu's Browse & Restore offers
// when kivo.toml names `offsite`.
#include <iostream>
#include <memory>
#include <string>

#include "app/offsite.h"
#include "config/home_path.h"
#include "main/frontends.h"
#include "main/menu_flows.h"
#include "main/run_report.h"
#include "main/time_text.h"
#include "terminal/prompt.h"

namespace kivo {

// `config.offsite` must be set, as it is dereferenced without a test; restore_flow calls this only
// after checking it. The connection stays open from the listing through to the restore.
MenuFlow restore_from_offsite_flow(AppConfig& config, Catalog& catalog, Prompter& prompts) {
    Result<std::unique_ptr<OffsiteConnection>> remote =
        OffsiteConnection::open(config, *config.offsite);
    if (!remote) {
        print_error_line("Error: " + remote.error());
        return {};
    }
    MenuFrontend frontend(prompts);
    Result<RemoteListing> listing = list_remote(config, **remote, std::nullopt, {}, frontend);
    // An interrupt or a cancelled question while listing is returned for run_menu to act on; other
    // failures are printed and lead back to the menu.
    if (!listing) {
        if (listing.kind() == ErrorKind::interrupted || listing.kind() == ErrorKind::cancelled) {
            return Status(std::move(listing).take_error());
        }
        print_error_line("Error: " + listing.error());
        return {};
    }
    // Holds pointers into `listing`, which must therefore stay alive and unchanged until the
    // restore is done. `restorable` and `items` grow together, so one index serves both.
    std::vector<const RemoteRepositoryListing*> restorable;
    std::vector<std::string> items;
    // Repositories without sessions are left out, which shifts the indexes: if the second of three
    // is empty, items 0 and 1 stand for entries 0 and 2. The choice must therefore be looked up in
    // `restorable`, not in the listing.
    for (const RemoteRepositoryListing& entry : listing->repositories) {
        if (!entry.sessions.empty()) {
            restorable.push_back(&entry);
            const ArchiveSession& latest = entry.sessions.front();
            items.push_back(entry.name + " (latest: session " + std::to_string(latest.id) + ", " +
                            display_time(latest.timestamp) + ")");
        }
    }
    if (restorable.empty()) {
        std::cout << "The off-site copy holds no session that can be restored.\n";
        return {};
    }
    flush_output();
    Result<size_t> chosen = prompts.select("Select repository to restore", items, 0);
    KIVO_TRY(chosen);
    const RemoteRepositoryListing& entry = *restorable[*chosen];
    flush_output();
    Result<std::string> destination = prompts.text("Enter restore destination directory",
                                                   PromptTheme::Plain, {}, EscKey::GoesBack);
    KIVO_TRY(destination);
    // Restores the front session, the same one whose number and time the chosen item showed.
    RestoreReport restored =
        restore_from_remote({config, catalog}, **remote, entry.name, entry.sessions.front().id,
                            expand_home(*destination), {}, frontend, {});
    // Tested ahead of the other stops because it has a fixed text of its own and leads back to the
    // menu whatever its kind.
    if (restored.stop == RestoreStop::MissingPassword) {
        print_error_line("Error: Decryption password is required but not provided or stored.");
    } else if (restored.stop != RestoreStop::None) {
        if (restored.kind == ErrorKind::interrupted || restored.kind == ErrorKind::cancelled) {
            return error(restored.kind, restored.error);
        }
        print_error_line("Error: " + restored.error);
    } else if (!restored.outcome.ok()) {
        // The restore ran but left problems: each is printed first, then the line that sums them
        // up.
        for (const std::string& problem : restored.outcome.problems) {
            print_error_line(problem);
        }
        print_error_line("Error: " + restore_outcome_text(restored.outcome));
    } else {
        std::cout << "Success: " << restore_outcome_text(restored.outcome) << '\n';
        std::cout << restore_summary_line(restored.outcome.bytes_restored, restored.elapsed)
                  << '\n';
    }
    return {};
}

}  // namespace kivo
