// The menu's Change Password: a repository chosen, its present password from
// the usual sources (else typed), the new one typed twice, and the lines
// `kivo passwd` prints.
#include <iostream>
#include <optional>
#include <string>

#include "app/change_password.h"
#include "main/frontends.h"
#include "main/menu_flows.h"
#include "main/passwd_command.h"
#include "terminal/prompt.h"

namespace kivo {

MenuFlow change_password_flow(AppConfig& config, Catalog& catalog, const WritableArchive& archive,
                              Prompter& prompts) {
    Result<std::optional<Repository>> chosen =
        pick_repository(catalog, prompts, "Select repository to change its password");
    KIVO_TRY(chosen);
    if (!chosen->has_value()) {
        return {};
    }
    const Repository& repository = **chosen;
    MenuFrontend frontend(prompts);
    Result<PasswordChangeReport> report =
        change_repository_password({config, catalog}, archive, repository, {}, frontend);
    if (!report) {
        if (report.kind() == ErrorKind::cancelled || report.kind() == ErrorKind::interrupted) {
            return std::move(report).take_error();
        }
        print_error_line("Error: " + report.error());
        return {};
    }
    for (const std::string& line : password_change_lines(repository, *report)) {
        if (line.starts_with("Warning: ")) {
            print_error_line(line);
        } else {
            std::cout << line << '\n';
        }
    }
    return {};
}

}  // namespace kivo
