// The menu's Copy to Off-site: every repository copied to the `offsite` of
// kivo.toml, or to a location typed in when it names none.
#include <iostream>
#include <memory>
#include <string>

#include "app/offsite.h"
#include "main/frontends.h"
#include "main/menu_flows.h"
#include "main/offsite_report.h"
#include "main/usable_repositories.h"
#include "terminal/prompt.h"

namespace kivo {

MenuFlow copy_offsite_flow(AppConfig& config, Catalog& catalog, const WritableArchive& archive) {
    Result<std::vector<Repository>> listed = list_usable_repositories(catalog);
    KIVO_TRY(listed);
    if (listed->empty()) {
        std::cout << "No repositories registered yet.\n";
        return {};
    }
    std::string location;
    if (config.offsite) {
        location = *config.offsite;
    } else {
        flush_output();
        Result<std::string> typed =
            prompt_text("Off-site location (rclone remote name:path, or an absolute path)",
                        PromptTheme::Plain, {}, EscKey::GoesBack);
        KIVO_TRY(typed);
        location = *typed;
    }
    Result<std::unique_ptr<OffsiteConnection>> remote = OffsiteConnection::open(config, location);
    if (!remote) {
        print_error_line("Error: " + remote.error());
        return {};
    }
    class Report : public CopyListener {
      public:
        explicit Report(const std::string& remote) : m_remote(remote) {}
        void ended(const Repository& repository,
                   const Result<OffsiteCopyOutcome>& outcome) override {
            if (outcome) {
                std::cout << "Success: Copied '" << repository.name << "'\n"
                          << copy_summary_line(m_remote, *outcome) << '\n';
            } else {
                print_error_line(copy_failure_line(repository.name, m_remote, outcome.error()));
            }
        }

      private:
        const std::string& m_remote;
    } report((*remote)->text());
    MenuFrontend frontend;
    Result<bool> copied =
        copy_to_remote({config, catalog}, archive, *listed, **remote, {}, frontend, report);
    if (!copied && copied.kind() != ErrorKind::interrupted &&
        copied.kind() != ErrorKind::cancelled) {
        print_error_line("Error: " + copied.error());
        return {};
    }
    return copied ? Status{} : Status(std::move(copied).take_error());
}

}  // namespace kivo
