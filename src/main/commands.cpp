#include "main/commands.h"

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/backups.h"
#include "app/forget_repository.h"
#include "app/inspect.h"
#include "app/intent.h"
#include "app/password_lookup.h"
#include "app/restore_session.h"
#include "archive/discovery.h"
#include "db/catalog_ops.h"
#include "main/dry_run.h"
#include "main/forget_report.h"
#include "main/frontends.h"
#include "main/repository_ops.h"
#include "main/run_report.h"
#include "main/session_list.h"
#include "main/usable_repositories.h"
#include "main/verify_report.h"
#include "terminal/progress_line.h"
#include "terminal/prompt.h"

namespace kivo {

namespace {

// Prints a top-level failure line and yields the failure status.
int fail(std::string_view prefix, const std::string& error_text) {
    // interrupted: Ctrl-C in a prompt ends the command without a word.
    if (prompt_interrupted(error_text)) {
        return k_exit_interrupted;
    }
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

// What run, sessions and verify say when the catalog has no usable repository.
constexpr const char* k_none_registered =
    "No repositories registered yet. Use 'kivo register' or interactive menu.";

constexpr std::string_view k_run_prefix = "Backup failed: ";
constexpr std::string_view k_register_prefix = "Registration failed: ";
constexpr std::string_view k_restore_prefix = "Restore failed: ";
constexpr std::string_view k_status_prefix = "Failed to show status: ";
constexpr std::string_view k_unregister_prefix = "Unregistration failed: ";
constexpr std::string_view k_dry_run_prefix = "Dry run failed: ";
constexpr std::string_view k_sessions_prefix = "Failed to list sessions: ";
constexpr std::string_view k_explain_prefix = "Failed to explain: ";
constexpr std::string_view k_verify_prefix = "Verify failed: ";
constexpr std::string_view k_init_prefix = "Setup failed: ";
constexpr std::string_view k_forget_prefix = "Forget failed: ";

int run_run(const RunCommand& command, AppConfig& config, Catalog& catalog,
            const std::optional<WritableArchive>& writable) {
    const std::string_view prefix = command.dry_run ? k_dry_run_prefix : k_run_prefix;
    Result<std::vector<Repository>> listed = list_usable_repositories(catalog);
    if (!listed) {
        return fail(prefix, listed.error());
    }
    const std::vector<Repository>& all = *listed;
    if (all.empty()) {
        return fail(prefix, k_none_registered);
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
    if (command.dry_run) {
        return print_dry_run({config, catalog}, targets, command.allow_empty, command.by_folder);
    }

    // What `kivo run` prints around each repository.
    class RunReport : public BackupListener {
      public:
        void starting(const Repository& target) override {
            std::cout << "Archiving repository: " << target.name << " (" << target.path << ")\n";
        }
        void ended(const Repository& target, const Result<RepositoryBackup>& done) override {
            if (done) {
                std::cout << backup_success_text(*done) << '\n';
            } else {
                std::cerr << "Error archiving '" << target.name << "': " << done.error() << '\n';
            }
            std::cout << '\n';
        }
    };
    CommandLineFrontend frontend;
    RunReport report;
    Result<BackupRunsOutcome> outcome = run_backups(
        {config, catalog}, *writable, targets,
        {{command.password, command.password_file}, command.allow_empty}, frontend, report);
    if (!outcome) {
        return fail(prefix, outcome.error());
    }
    return outcome->all_kept ? k_exit_success : k_exit_some_repositories_failed;
}

int run_register(const RegisterCommand& command, AppConfig& config, Catalog& catalog) {
    Status registered = register_repository(config, catalog, command.name, command.path,
                                            command.encrypt, !command.snapshot, command.password,
                                            std::cout, command.keep_regenerable);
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

    CommandLineFrontend frontend;
    RestoreReport restored =
        restore_session({config, catalog}, *repository, session_id, command.dest,
                        {command.password, command.password_file}, frontend);
    switch (restored.stop) {
        case RestoreStop::None:
            break;
        case RestoreStop::MissingPassword:
            return fail(prefix, "Decryption password is required but not provided or stored.");
        case RestoreStop::Destination:
        case RestoreStop::PasswordLookup:
        case RestoreStop::Restore:
            return fail(prefix, restored.error);
    }
    if (!restored.outcome.ok()) {
        std::cout.flush();
        for (const std::string& problem : restored.outcome.problems) {
            std::cerr << problem << '\n';
        }
        return fail(prefix, restore_outcome_text(restored.outcome));
    }
    std::cout << restore_outcome_text(restored.outcome) << '\n';
    std::cout << restore_summary_line(restored.outcome.bytes_restored, restored.elapsed) << '\n';
    return k_exit_success;
}

// The repositories a read-only command looks at: the named one, or all.
Result<std::vector<Repository>> chosen_repositories(Catalog& catalog,
                                                    const std::optional<std::string>& name) {
    Result<std::vector<Repository>> listed = list_usable_repositories(catalog);
    KIVO_TRY(listed);
    if (!name) {
        return listed;
    }
    const Repository* found = find_by_name(*listed, *name);
    if (found == nullptr) {
        return error("Repository '" + *name + "' not registered in database");
    }
    return std::vector<Repository>{*found};
}

std::string decision_text(const PathDecision& decision) {
    switch (decision.kind) {
        case PathDecision::Kind::archived:
            return "archived";
        case PathDecision::Kind::regenerable:
            return "left out as regenerable (" + decision.detail + ")";
        case PathDecision::Kind::pattern:
            return "left out by " + decision.detail;
        case PathDecision::Kind::tracked:
            return "tracked by git";
        case PathDecision::Kind::link:
            return "a symbolic link (links are not kept)";
        case PathDecision::Kind::not_found:
            break;
    }
    return "not found";
}

int run_explain(const ExplainCommand& command, AppConfig& config, Catalog& catalog) {
    Result<std::vector<Repository>> chosen = chosen_repositories(catalog, command.repo);
    if (!chosen) {
        return fail(k_explain_prefix, chosen.error());
    }
    const Repository& repository = chosen->front();
    for (const std::string& path : command.paths) {
        Result<PathDecision> decision =
            explain_repository_path({config, catalog}, repository, path);
        if (!decision) {
            return fail(k_explain_prefix, decision.error());
        }
        std::cout << path << ": " << decision_text(*decision) << '\n';
    }
    return k_exit_success;
}

int run_sessions(const SessionsCommand& command, AppConfig& config, Catalog& catalog) {
    Result<std::vector<Repository>> chosen = chosen_repositories(catalog, command.repo);
    if (!chosen) {
        return fail(k_sessions_prefix, chosen.error());
    }
    if (chosen->empty()) {
        return fail(k_sessions_prefix, k_none_registered);
    }
    for (const Repository& repository : *chosen) {
        if (Status shown = print_sessions({config, catalog}, repository); !shown) {
            return fail(k_sessions_prefix, shown.error());
        }
    }
    return k_exit_success;
}

// The repository a session belongs to, for `verify --archive-id` without a name.
Result<std::vector<Repository>> owner_of_session(Catalog& catalog, int64_t session_id) {
    Result<std::optional<ArchiveSession>> session = find_archive_session(catalog, session_id);
    KIVO_TRY(session);
    Result<std::vector<Repository>> listed = list_usable_repositories(catalog);
    KIVO_TRY(listed);
    for (const Repository& repository : *listed) {
        if (*session && (*session)->repo_id == repository.id) {
            return std::vector<Repository>{repository};
        }
    }
    return error("Archive session " + std::to_string(session_id) + " not found");
}

int run_verify(const VerifyCommand& command, AppConfig& config, Catalog& catalog) {
    Result<std::vector<Repository>> chosen = command.archive_id && !command.repo
                                                 ? owner_of_session(catalog, *command.archive_id)
                                                 : chosen_repositories(catalog, command.repo);
    if (!chosen) {
        return fail(k_verify_prefix, chosen.error());
    }
    if (chosen->empty()) {
        return fail(k_verify_prefix, k_none_registered);
    }
    bool all_hold = true;
    CommandLineFrontend frontend;
    for (const Repository& repository : *chosen) {
        // The password as a run finds it; without one, copies are only counted and sized.
        Result<std::optional<std::string>> password = find_password(
            repository, {command.password, std::nullopt}, frontend, PasswordUse::Verify);
        if (!password) {
            return fail(k_verify_prefix, password.error());
        }
        Result<bool> held = verify_repository({config, catalog}, repository, command.archive_id,
                                              *password, frontend);
        if (!held) {
            std::cout.flush();
            std::cerr << "Error verifying '" << repository.name << "': " << held.error() << '\n';
        }
        all_hold = all_hold && held && *held;
        std::cout << '\n';
    }
    return all_hold ? k_exit_success : k_exit_failure;
}

int run_status(Catalog& catalog) {
    Status shown = print_status(catalog);
    if (!shown) {
        return fail(k_status_prefix, shown.error());
    }
    return k_exit_success;
}

int run_unregister(const UnregisterCommand& command, AppConfig& config, Catalog& catalog,
                   const WritableArchive& archive) {
    Status removed = unregister_repository(config, catalog, archive, command.repo);
    if (!removed) {
        return fail(k_unregister_prefix, removed.error());
    }
    return k_exit_success;
}

int run_forget(const ForgetCommand& command, AppConfig& config, Catalog& catalog,
               const std::optional<WritableArchive>& writable) {
    Result<std::vector<Repository>> chosen = chosen_repositories(catalog, command.repo);
    if (!chosen) {
        return fail(k_forget_prefix, chosen.error());
    }
    const Repository& repository = chosen->front();
    Result<ForgetReport> report =
        command.dry_run ? plan_repository_forget({config, catalog}, repository, command.keep)
                        : forget_repository({config, catalog}, *writable, repository, command.keep);
    if (!report) {
        return fail(k_forget_prefix, report.error());
    }
    std::cout << (command.json ? forget_json(repository, *report, command.dry_run)
                               : forget_text(repository, *report));
    return k_exit_success;
}

template <typename... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace

int run_command(const CliCommand& command, AppConfig& config, Catalog& catalog,
                const std::optional<WritableArchive>& writable) {
    return std::visit(
        Overloaded{
            [&](const RunCommand& run) { return run_run(run, config, catalog, writable); },
            [&](const RegisterCommand& reg) { return run_register(reg, config, catalog); },
            [&](const RestoreCommand& restore) { return run_restore(restore, config, catalog); },
            [&](const StatusCommand&) { return run_status(catalog); },
            [&](const UnregisterCommand& unreg) {
                return run_unregister(unreg, config, catalog, *writable);
            },
            [&](const SessionsCommand& sessions) {
                return run_sessions(sessions, config, catalog);
            },
            [&](const VerifyCommand& verify) { return run_verify(verify, config, catalog); },
            [&](const ExplainCommand& explain) { return run_explain(explain, config, catalog); },
            [&](const ForgetCommand& forget) {
                return run_forget(forget, config, catalog, writable);
            },
            // Start-up did the work: the configuration written, the folder made.
            [](const InitCommand&) { return k_exit_success; },
        },
        command);
}

std::string_view failure_prefix(const CliCommand& command) {
    return std::visit(
        Overloaded{
            [](const RunCommand& run) { return run.dry_run ? k_dry_run_prefix : k_run_prefix; },
            [](const RegisterCommand&) { return k_register_prefix; },
            [](const RestoreCommand&) { return k_restore_prefix; },
            [](const StatusCommand&) { return k_status_prefix; },
            [](const UnregisterCommand&) { return k_unregister_prefix; },
            [](const SessionsCommand&) { return k_sessions_prefix; },
            [](const VerifyCommand&) { return k_verify_prefix; },
            [](const ExplainCommand&) { return k_explain_prefix; },
            [](const InitCommand&) { return k_init_prefix; },
            [](const ForgetCommand&) { return k_forget_prefix; },
        },
        command);
}

namespace {

Intent command_intent(const CliCommand& command) {
    return std::visit(
        Overloaded{
            [](const RunCommand& run) { return run.dry_run ? Intent::DryRun : Intent::Run; },
            [](const RegisterCommand&) { return Intent::Register; },
            [](const RestoreCommand&) { return Intent::Restore; },
            [](const StatusCommand&) { return Intent::Status; },
            [](const UnregisterCommand&) { return Intent::Unregister; },
            [](const SessionsCommand&) { return Intent::Sessions; },
            [](const VerifyCommand&) { return Intent::Verify; },
            [](const ExplainCommand&) { return Intent::Explain; },
            [](const InitCommand&) { return Intent::Setup; },
            [](const ForgetCommand& forget) {
                return forget.dry_run ? Intent::PlanForget : Intent::Forget;
            },
        },
        command);
}

}  // namespace

StartupLock startup_lock(const CliCommand& command) {
    const Intent intent = command_intent(command);
    if (intent == Intent::DryRun || intent == Intent::PlanForget) {
        return StartupLock::ReadOnly;
    }
    return intent_writes(intent) ? StartupLock::Hold : StartupLock::ReconcileWhenFree;
}

}  // namespace kivo
