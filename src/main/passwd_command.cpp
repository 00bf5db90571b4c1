/*
 * Changes a repository's password from the command line and words the result. run_passwd finds the
 * repository by name, passes the current password options and the new password file to
 * change_repository_password, and prints the lines that password_change_lines builds from the
 * report. Those lines carry their destination in their text: the "Warning: " prefix sends them to
 * standard error.
 */
#include "main/passwd_command.h"

#include <iostream>

#include "main/command_table.h"
#include "main/exit_status.h"
#include "main/frontends.h"
#include "main/usable_repositories.h"
#include "terminal/prompt.h"

namespace kivo {

// Builds the lines without printing them, so each front end can write them its own way. The prefix
// "Warning: " is the one mark callers test, so a new warning must begin with exactly that text.
// Apart from the first line, each appears only when the report has something to say about it.
std::vector<std::string> password_change_lines(const Repository& repository,
                                               const PasswordChangeReport& report) {
    const PasswordChangeOutcome& done = report.outcome;
    std::vector<std::string> lines;
    lines.push_back("Re-encrypted " + std::to_string(done.copies) + " copies of '" +
                    repository.name + "'");
    if (done.already_new > 0) {
        lines.push_back(std::to_string(done.already_new) +
                        " copies had the new password already (a change that stopped)");
    }
    if (done.finished_earlier) {
        lines.push_back("An unfinished password change of '" + repository.name +
                        "' was finished first");
    }
    for (const std::string& copy : done.unopened) {
        lines.push_back("Warning: The copy '" + copy +
                        "' opens with neither password (damaged): it was left as it was; "
                        "`kivo verify --repair` puts it in doubt for the next run");
    }
    if (report.store_updated) {
        lines.push_back("The new password of '" + repository.name + "' is stored in OS Keyring.");
    }
    if (report.store_error) {
        lines.push_back("Warning: The OS keyring still holds the old password of '" +
                        repository.name + "': " + *report.store_error);
    }
    if (report.stale_password_file) {
        lines.push_back("Warning: The password_file '" + *report.stale_password_file + "' of '" +
                        repository.name +
                        "' in kivo.toml still holds the old password: write the new one there");
    }
    return lines;
}

int run_passwd(const PasswdCommand& command, OpenArchive archive, const WritableArchive& writable) {
    Result<std::vector<Repository>> listed = list_usable_repositories(archive.catalog);
    if (!listed) {
        std::cerr << k_passwd_prefix << listed.error() << '\n';
        return k_exit_failure;
    }
    // Points into `listed`, which must stay alive and unchanged until the last use below.
    const Repository* repository = nullptr;
    for (const Repository& candidate : *listed) {
        if (candidate.name == command.repo) {
            repository = &candidate;
        }
    }
    if (repository == nullptr) {
        std::cerr << k_passwd_prefix << "Repository '" << command.repo
                  << "' not registered in database\n";
        return k_exit_failure;
    }
    CommandLineFrontend frontend;
    PasswordChangeRequest request;
    request.current = {command.password, command.password_file};
    request.new_password_file = command.new_password_file;
    Result<PasswordChangeReport> report =
        change_repository_password(archive, writable, *repository, request, frontend);
    if (!report) {
        // An interrupted prompt ends with its own exit status and no message.
        if (prompt_interrupted(report.kind())) {
            return k_exit_interrupted;
        }
        std::cout.flush();
        std::cerr << k_passwd_prefix << report.error() << '\n';
        return k_exit_failure;
    }
    for (const std::string& line : password_change_lines(*repository, *report)) {
        if (line.starts_with("Warning: ")) {
            // Writes out the buffered summary lines first, so that the warning keeps its place
            // among them.
            std::cout.flush();
            std::cerr << line << '\n';
        } else {
            std::cout << line << '\n';
        }
    }
    // Warnings do not change the status: a change that left some copies unopened or the keyring
    // outdated still ends in success.
    return k_exit_success;
}

}  // namespace kivo
