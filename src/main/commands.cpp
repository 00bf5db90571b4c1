#include "main/commands.h"

#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "archive/backup.h"
#include "archive/restore.h"
#include "db/catalog_ops.h"
#include "main/password_source.h"
#include "main/repository_ops.h"
#include "main/usable_repositories.h"

namespace kivo {

namespace {

// Prints a top-level failure line and yields the failure status.
int fail(std::string_view prefix, const std::string& error_text) {
    std::cout.flush();
    std::cerr << prefix << error_text << '\n';
    return k_exit_failure;
}

// The first repository whose name equals `name` byte for byte.
const Repository* find_by_name(const std::vector<Repository>& repositories,
                               const std::string& name) {
    for (const Repository& repository : repositories) {
        if (repository.name == name) {
            return &repository;
        }
    }
    return nullptr;
}

constexpr std::string_view k_run_prefix = "Backup failed: ";
constexpr std::string_view k_register_prefix = "Registration failed: ";
constexpr std::string_view k_restore_prefix = "Restore failed: ";
constexpr std::string_view k_status_prefix = "Failed to show status: ";
constexpr std::string_view k_unregister_prefix = "Unregistration failed: ";

int run_run(const RunCommand& command, AppConfig& config, Catalog& catalog) {
    constexpr std::string_view prefix = k_run_prefix;
    Result<std::vector<Repository>> listed = list_usable_repositories(catalog);
    if (!listed) {
        return fail(prefix, listed.error());
    }
    const std::vector<Repository>& all = *listed;
    if (all.empty()) {
        return fail(prefix,
                    "No repositories registered yet. Use 'kivo register' or interactive menu.");
    }

    std::vector<Repository> targets;
    if (command.repo) {
        const Repository* chosen = find_by_name(all, *command.repo);
        if (chosen == nullptr) {
            return fail(prefix, "Repository '" + *command.repo + "' not found in database");
        }
        targets.push_back(*chosen);
    } else {
        targets = all;
    }

    LineSink warn = [](const std::string& line) { std::cerr << line << '\n'; };
    bool some_failed = false;
    for (const Repository& target : targets) {
        std::cout << "Archiving repository: " << target.name << " (" << target.path << ")\n";
        Result<std::optional<std::string>> found =
            find_password(target, {command.password, command.password_file},
                          "Enter password for '" + target.name + "'");
        if (!found) {
            return fail(prefix, found.error());
        }
        const std::optional<std::string>& password = *found;
        if (target.encrypt && !password) {
            // Stops the whole run: later targets are not attempted.
            return fail(prefix, "Encryption password is required for '" + target.name +
                                    "' but not provided or stored.");
        }
        Result<std::string> outcome =
            run_backup(target, config.target_dir, config.global_exclude, catalog, password, warn);
        if (outcome) {
            std::cout << "Success: " << *outcome << '\n';
        } else {
            std::cerr << "Error archiving '" << target.name << "': " << outcome.error() << '\n';
            some_failed = true;
        }
        std::cout << '\n';
    }
    return some_failed ? k_exit_some_repositories_failed : k_exit_success;
}

int run_register(const RegisterCommand& command, AppConfig& config, Catalog& catalog) {
    Status registered = register_repository(config, catalog, command.name, command.path,
                                            command.encrypt, !command.snapshot, command.password);
    if (!registered) {
        return fail(k_register_prefix, registered.error());
    }
    return k_exit_success;
}

int run_restore(const RestoreCommand& command, AppConfig& config, Catalog& catalog) {
    constexpr std::string_view prefix = k_restore_prefix;
    Result<std::vector<Repository>> listed = list_usable_repositories(catalog);
    if (!listed) {
        return fail(prefix, listed.error());
    }
    const Repository* repository = find_by_name(*listed, command.repo);
    if (repository == nullptr) {
        return fail(prefix, "Repository '" + command.repo + "' not registered in database");
    }

    // The session comes before the password, so a missing history is reported
    // even when no password is at hand.
    int64_t session_id = 0;
    if (command.archive_id) {
        session_id = *command.archive_id;
    } else {
        Result<std::optional<ArchiveSession>> latest =
            latest_archive_session(catalog, repository->id);
        if (!latest) {
            return fail(prefix, latest.error());
        }
        if (!latest->has_value()) {
            return fail(prefix, "No archive history found for '" + command.repo + "'");
        }
        session_id = (*latest)->id;
    }

    Result<std::optional<std::string>> found =
        find_password(*repository, {command.password, command.password_file},
                      "Enter decryption password for '" + repository->name + "'");
    if (!found) {
        return fail(prefix, found.error());
    }
    const std::optional<std::string>& password = *found;
    if (repository->encrypt && !password) {
        return fail(prefix, "Decryption password is required but not provided or stored.");
    }

    Result<RestoreOutcome> restored = restore_archive(*repository, session_id, command.dest,
                                                      config.target_dir, catalog, password);
    if (!restored) {
        return fail(prefix, restored.error());
    }
    if (!restored->ok()) {
        std::cout.flush();
        for (const std::string& problem : restored->problems) {
            std::cerr << problem << '\n';
        }
        return fail(prefix, restored->message);
    }
    std::cout << restored->message << '\n';
    return k_exit_success;
}

int run_status(Catalog& catalog) {
    Status shown = print_status(catalog);
    if (!shown) {
        return fail(k_status_prefix, shown.error());
    }
    return k_exit_success;
}

int run_unregister(const UnregisterCommand& command, AppConfig& config, Catalog& catalog) {
    Status removed = unregister_repository(config, catalog, command.repo);
    if (!removed) {
        return fail(k_unregister_prefix, removed.error());
    }
    return k_exit_success;
}

template <typename... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace

int run_command(const CliCommand& command, AppConfig& config, Catalog& catalog) {
    return std::visit(
        Overloaded{
            [&](const RunCommand& run) { return run_run(run, config, catalog); },
            [&](const RegisterCommand& reg) { return run_register(reg, config, catalog); },
            [&](const RestoreCommand& restore) { return run_restore(restore, config, catalog); },
            [&](const StatusCommand&) { return run_status(catalog); },
            [&](const UnregisterCommand& unreg) { return run_unregister(unreg, config, catalog); },
        },
        command);
}

std::string_view failure_prefix(const CliCommand& command) {
    return std::visit(Overloaded{
                          [](const RunCommand&) { return k_run_prefix; },
                          [](const RegisterCommand&) { return k_register_prefix; },
                          [](const RestoreCommand&) { return k_restore_prefix; },
                          [](const StatusCommand&) { return k_status_prefix; },
                          [](const UnregisterCommand&) { return k_unregister_prefix; },
                      },
                      command);
}

bool writes_to_archive(const CliCommand& command) {
    return !std::holds_alternative<StatusCommand>(command);
}

}  // namespace kivo
