#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/backup.h"
#include "archive/restore.h"
#include "config/home_path.h"
#include "crypto/password_store.h"
#include "db/catalog_ops.h"
#include "main/menu_flows.h"
#include "main/progress_line.h"
#include "main/prompt.h"
#include "main/restore_destination.h"
#include "main/run_report.h"
#include "main/usable_repositories.h"
#include "platform/text.h"

namespace kivo {

namespace {

// The password for one repository of a backup: none when unencrypted, else the
// stored one, else typed (and offered for storing).
Result<std::optional<std::string>> backup_password(const Repository& repository) {
    if (!repository.encrypt) {
        return std::optional<std::string>();
    }
    if (std::optional<std::string> stored = load_password(repository.name)) {
        return stored;
    }
    flush_output();
    Result<std::string> typed = prompt_hidden("Enter password for '" + repository.name + "'");
    if (!typed) {
        return error(typed.error());
    }
    Result<bool> save = prompt_yes_no("Save this password to OS Keyring?", true);
    if (!save) {
        return error(save.error());
    }
    if (*save) {
        // The typed password serves this run whether or not it could be kept.
        Status stored = store_password(repository.name, *typed);
        (void)stored;
    }
    return std::optional<std::string>(std::move(typed).value());
}

}  // namespace

MenuFlow backup_flow(const AppConfig& config, Catalog& catalog, const WritableArchive& archive) {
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
    Result<std::vector<size_t>> marked =
        prompt_multi_select("Select repositories to backup (Space to select, Enter to confirm)",
                            repository_names(repositories));
    if (!marked) {
        return error(marked.error());
    }
    if (marked->empty()) {
        std::cout << "Nothing was ticked, so nothing was backed up (Space ticks a repository).\n";
        return {};
    }

    const LineSink warn = run_warnings([](const std::string& line) { print_error_line(line); });
    for (size_t index : *marked) {
        const Repository& repository = repositories[index];
        std::cout << "\nArchiving repository: " << repository.name << " (" << repository.path
                  << ")\n";
        Result<std::optional<std::string>> password = backup_password(repository);
        if (!password) {
            return error(password.error());
        }
        // As `kivo run` shows it: a progress line while it works, then the summary.
        Result<std::string> outcome =
            backup_with_report(repository, archive, config, catalog, *password, warn);
        if (outcome) {
            std::cout << *outcome << '\n';
        } else {
            print_error_line("Error: " + outcome.error());
        }
    }
    return {};
}

MenuFlow restore_flow(const AppConfig& config, Catalog& catalog) {
    // A failed listing shows as an empty one.
    Result<std::vector<Repository>> listed = list_usable_repositories(catalog);
    std::vector<Repository> repositories;
    if (listed) {
        repositories = std::move(listed).value();
    }
    if (repositories.empty()) {
        std::cout << "No repositories registered.\n";
        return {};
    }
    Result<std::optional<Repository>> chosen =
        choose_repository_or_cancel("Select repository to restore", repositories);
    if (!chosen) {
        return error(chosen.error());
    }
    if (!chosen->has_value()) {
        std::cout << "Restore cancelled.\n";
        return {};
    }
    const Repository& repository = **chosen;

    Result<std::optional<ArchiveSession>> latest = latest_archive_session(catalog, repository.id);
    if (!latest || !latest->has_value()) {
        std::cout << "No backups found for '" << repository.name << "'\n";
        return {};
    }
    const ArchiveSession& session = **latest;
    std::cout << "Latest backup details: Session ID: " << session.id
              << ", Timestamp: " << session.timestamp << ", Files: " << session.file_count
              << ", Size: " << session.total_size << " bytes\n";

    flush_output();
    Result<std::string> destination =
        prompt_text("Enter restore destination directory", PromptTheme::Plain);
    if (!destination) {
        return error(destination.error());
    }
    if (Status outside = check_restore_destination(expand_home(*destination), config.target_dir);
        !outside) {
        return error(outside.error());
    }
    std::optional<std::string> password;
    if (repository.encrypt) {
        password = load_password(repository.name);
        if (!password) {
            Result<std::string> typed =
                prompt_hidden("Enter decryption password for '" + repository.name + "'");
            if (!typed) {
                return error(typed.error());
            }
            password = std::move(typed).value();
        }
    }

    const auto started = std::chrono::steady_clock::now();
    Result<RestoreOutcome> restored = [&] {
        ProgressLine progress(repository.name);
        return restore_archive(repository, session.id, expand_home(*destination),
                               ArchiveFolder(path_from_text(config.target_dir)), catalog, password,
                               progress.sink());
    }();
    if (!restored) {
        print_error_line("Error: " + restored.error());
    } else if (!restored->ok()) {
        for (const std::string& problem : restored->problems) {
            print_error_line(problem);
        }
        print_error_line("Error: " + restored->message);
    } else {
        std::cout << "Success: " << restored->message << '\n';
        std::cout << restore_summary_line(restored->bytes_restored,
                                          std::chrono::steady_clock::now() - started)
                  << '\n';
    }
    return {};
}

}  // namespace kivo
