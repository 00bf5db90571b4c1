/*
 * Carries out a parsed command and turns its result into an exit status. `startup_lock` says how
 * start-up should open the archive folder for the command; `run_command` then receives the
 * configuration, the catalog and, where the folder was opened for writing, a WritableArchive, and
 * passes them to the handler for the command's type. The handlers here look up what the command
 * names, call the application layer with a frontend or a listener where one is needed, and print
 * the result as text or as JSON. Their errors go through `fail` with the command's prefix.
 * Handlers that write dereference `writable`, so the lock choice and the handlers must agree.
 */
#include "main/commands.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/backups.h"
#include "app/forget_repository.h"
#include "app/inspect.h"
#include "app/intent.h"
#include "app/password_file.h"
#include "app/password_lookup.h"
#include "app/repository_lookup.h"
#include "app/restore_session.h"
#include "app/session_lookup.h"
#include "app/session_choice.h"
#include "app/verify_archive.h"
#include "archive/discovery.h"
#include "db/catalog_ops.h"
#include "main/browse_report.h"
#include "main/command_table.h"
#include "main/document_output.h"
#include "main/dry_run.h"
#include "main/failure_line.h"
#include "main/forget_report.h"
#include "main/passwd_command.h"
#include "main/frontends.h"
#include "main/git_state_report.h"
#include "main/json_reports.h"
#include "main/offsite_report.h"
#include "main/repository_ops.h"
#include "main/run_log_recorder.h"
#include "main/run_report.h"
#include "main/schedule_command.h"
#include "main/session_list.h"
#include "main/usable_repositories.h"
#include "main/verify_report.h"
#include "platform/text.h"
#include "terminal/progress_line.h"
#include "terminal/prompt.h"

namespace kivo {

namespace {

// What run, sessions and verify say when the catalog has no usable repository.
constexpr const char* k_none_registered =
    "No repositories registered yet. Use 'kivo register' or interactive menu.";

// Works in stages: list the repositories, narrow them to the one named, answer a dry run and
// return, then open the off-site copy and archive. `writable` may be empty for a dry run, because
// it is first dereferenced after both dry-run branches have returned.
int run_run(const RunCommand& command, AppConfig& config, Catalog& catalog,
            const std::optional<WritableArchive>& writable) {
    const std::string_view prefix = command.dry_run ? k_dry_run_prefix : k_run_prefix;
    RunLogRecorder log(command);
    // Ends the command on an error: `fail` reports it and yields the exit status, and `log.finish`
    // takes that status with the same text, prefix included, then hands back what `run_run`
    // returns. A bare `fail` here would leave the log without the failure.
    auto failed = [&](const std::string& text, ErrorKind kind = ErrorKind::other) {
        return log.finish(fail(prefix, text, kind), std::string(prefix) + text);
    };
    Result<std::vector<Repository>> listed = list_usable_repositories(catalog);
    if (!listed) {
        return failed(listed.error());
    }
    const std::vector<Repository>& all = *listed;
    if (all.empty()) {
        return failed(k_none_registered);
    }

    // Starts as a copy of the whole list, and a name given on the command line replaces it with
    // that one repository. An unknown name ends the command instead of falling back to all of
    // them.
    std::vector<Repository> targets = all;
    if (command.repo) {
        Result<Repository> named = repository_named(all, *command.repo);
        if (!named) {
            return failed(named.error());
        }
        targets = {std::move(named).value()};
    }
    // Must come before the plain dry run, whose condition is also true when JSON is asked for. The
    // per-folder depth goes to the text form alone.
    if (command.dry_run && command.json) {
        return print_dry_run_document({config, catalog}, targets, command.allow_empty);
    }
    if (command.dry_run) {
        return print_dry_run({config, catalog}, targets, command.allow_empty, command.by_folder);
    }

    // With `offsite` in kivo.toml every repository archived is copied there next.
    std::unique_ptr<OffsiteConnection> offsite;
    // Holds the reason the off-site copy could not be opened instead of returning it, so the
    // repositories are still archived locally. `offsite` then stays null, and the reason is
    // printed and logged after the run.
    std::optional<std::string> offsite_failure;
    if (config.offsite) {
        Result<std::unique_ptr<OffsiteConnection>> opened =
            OffsiteConnection::open(config, *config.offsite);
        if (opened) {
            offsite = std::move(opened).value();
        } else {
            offsite_failure = opened.error();
        }
    }

    // What `kivo run` prints around each repository.
    class RunReport : public BackupListener {
      public:
        // Keeps references, not copies, so a RunReport must not outlive the log and the
        // configuration it was built from. In `run_run` both are alive until after `run_backups`
        // returns.
        RunReport(RunLogRecorder& log, const AppConfig& config) : m_log(log), m_config(config) {}
        void starting(const Repository& target) override {
            std::cout << "Archiving repository: " << escape_unprintable(target.name) << " ("
                      << escape_unprintable(target.path) << ")\n";
        }
        void ended(const Repository& target, const Result<RepositoryBackup>& done) override {
            if (done) {
                std::cout << backup_success_text(*done) << '\n';
                // `done->offsite` is an optional holding a result, which gives three cases: empty
                // prints nothing about a copy, a result with a value prints the summary, and a
                // result with an error prints the failure. The first star unwraps the optional,
                // the second the result. Dereferencing `m_config.offsite` relies on a copy result
                // being there only when an off-site place is configured.
                if (done->offsite && *done->offsite) {
                    std::cout << copy_summary_line(*m_config.offsite, **done->offsite) << '\n';
                } else if (done->offsite) {
                    // Standard output is buffered apart from standard error. Without this flush
                    // the failure could appear above the lines about the repository it belongs to
                    // when both streams go to the same place.
                    std::cout.flush();
                    std::cerr << copy_failure_line(target.name, *m_config.offsite,
                                                   done->offsite->error())
                              << '\n';
                }
            } else {
                print_error_line("Error archiving '" + target.name + "': " + done.error());
            }
            std::cout << '\n';
            // Runs for a failed repository as well as for an archived one, so the log receives
            // both outcomes.
            m_log.repository_done(target, done);
        }

      private:
        RunLogRecorder& m_log;
        const AppConfig& m_config;
    };
    // A run started by the timer has nobody to answer a question, so a prompt could leave it
    // waiting.
    CommandLineFrontend frontend(command.scheduled ? CommandLineFrontend::Prompts::never
                                                   : CommandLineFrontend::Prompts::on_terminal);
    RunReport report(log, config);
    // The connection is lent as a raw pointer: `offsite` in this function keeps owning it for the
    // whole call, and the pointer is null when no copy is configured or opening it failed.
    // `writable` must hold a value at this point.
    Result<BackupRunsOutcome> outcome =
        run_backups({config, catalog}, *writable, targets,
                    {{command.password, command.password_file}, command.allow_empty, offsite.get()},
                    frontend, report);
    if (!outcome) {
        return failed(outcome.error(), outcome.kind());
    }
    if (offsite_failure) {
        std::cout.flush();
        std::cerr << "Error copying to '" << *config.offsite << "': " << *offsite_failure << '\n';
        log.offsite_failed(*config.offsite, *offsite_failure);
    }
    // An off-site copy that could not be opened counts against the run even when the local work
    // succeeded: with `outcome->all_kept` true and `offsite_failure` set, the result is false and
    // the status is k_exit_some_repositories_failed.
    const bool all_kept = outcome->all_kept && !offsite_failure;
    return log.finish(all_kept ? k_exit_success : k_exit_some_repositories_failed);
}

int run_register(const RegisterCommand& command, AppConfig& config, Catalog& catalog) {
    // On a terminal an encrypted repository gets its password typed twice and
    // kept; without one it is registered with none kept, and warned about.
    std::optional<std::string> password = command.password;
    // The password file is read only for an encrypted repository, and its password replaces one
    // given directly. Because this comes before the prompt, a password from either source means
    // nothing is asked.
    if (command.encrypt && command.password_file) {
        Result<PasswordFile> from_file = read_password_file(*command.password_file);
        if (!from_file) {
            return fail(k_register_prefix, from_file.error());
        }
        // A warning about the file does not stop the registration; it is printed and the password
        // is still used.
        if (from_file->warning) {
            print_error_line(*from_file->warning);
        }
        password = std::move(from_file->password);
    }
    if (command.encrypt && !password && command_line_can_ask()) {
        // Pushes out what is already buffered, so that it appears before the question.
        flush_output();
        Result<std::string> typed = prompt_new_password();
        if (!typed) {
            return fail(k_register_prefix, typed.error());
        }
        password = std::move(typed).value();
    }
    // `snapshot` and `no_git_state` are passed negated, because the function takes the opposite
    // sense: with both options left out, their false becomes true in the call. Take care with the
    // order, as several neighbouring arguments are plain bools and a swap would still compile.
    Status registered = register_repository(
        config, catalog, command.name, command.path, command.encrypt, !command.snapshot, password,
        std::cout, command.keep_regenerable, std::cerr, !command.no_git_state);
    if (!registered) {
        return fail(k_register_prefix, registered.error());
    }
    return k_exit_success;
}

// What a restore from the archive folder or from an off-site copy did, in words.
int report_restore(const RestoreReport& restored) {
    constexpr std::string_view prefix = k_restore_prefix;
    // Sorts out a restore that stopped early, before anything below reads its outcome. There is no
    // default branch, so a compiler that checks switches over enumerations can point out a newly
    // added stop that has no case.
    switch (restored.stop) {
        case RestoreStop::None:
            break;
        case RestoreStop::MissingPassword:
            return fail(prefix, "Decryption password is required but not provided or stored.");
        case RestoreStop::Session:
        case RestoreStop::Destination:
        case RestoreStop::PasswordLookup:
        case RestoreStop::GitState:
        case RestoreStop::Restore:
            return fail(prefix, restored.error, restored.kind);
    }
    // The git part is printed first but its problem count is kept for later, so the result for the
    // files is still reported when some git state could not be brought back.
    const size_t git_problems = print_git_restore(restored.git);
    // Each problem gets its own line on standard error, then the outcome text closes as the
    // failure line. Returning here means a failure with the files takes precedence over git
    // problems.
    if (!restored.outcome.ok()) {
        std::cout.flush();
        for (const std::string& problem : restored.outcome.problems) {
            std::cerr << escape_unprintable(problem) << '\n';
        }
        return fail(prefix, restore_outcome_text(restored.outcome));
    }
    std::cout << restore_outcome_text(restored.outcome) << '\n';
    std::cout << restore_summary_line(restored.outcome.bytes_restored, restored.elapsed,
                                      restored.ignore_file_put_back)
              << '\n';
    // The files are back and their summary is printed, yet the command still fails if git state is
    // lacking. A count of 1 reads "1 thing could not be brought back", a count of 3 "3 things
    // could not be brought back".
    if (git_problems > 0) {
        return fail(prefix, "The git state was restored in part: " + std::to_string(git_problems) +
                                (git_problems == 1 ? " thing" : " things") +
                                " could not be brought back");
    }
    return k_exit_success;
}

// The repository's name goes to `restore_from_remote` as typed, without the catalog lookup that
// `run_restore` makes. The connection is passed by reference, so `remote` has to stay alive until
// the restore returns.
int run_restore_from(const RestoreCommand& command, AppConfig& config, Catalog& catalog) {
    constexpr std::string_view prefix = k_restore_prefix;
    Result<std::unique_ptr<OffsiteConnection>> remote =
        OffsiteConnection::open(config, *command.from);
    if (!remote) {
        return fail(prefix, remote.error());
    }
    Result<IncludeExclude> selection =
        IncludeExclude::from_patterns(command.include, command.exclude);
    if (!selection) {
        return fail(prefix, selection.error());
    }
    CommandLineFrontend frontend;
    return report_restore(
        restore_from_remote({config, catalog}, **remote, command.repo, command.archive_id,
                            command.dest, {command.password, command.password_file}, frontend,
                            *selection, command.git ? GitStateRestore::yes : GitStateRestore::no));
}

int run_restore(const RestoreCommand& command, AppConfig& config, Catalog& catalog) {
    constexpr std::string_view prefix = k_restore_prefix;
    if (command.from) {
        return run_restore_from(command, config, catalog);
    }
    Result<std::vector<Repository>> named = usable_repositories_named(catalog, command.repo);
    if (!named) {
        return fail(prefix, named.error());
    }
    // Points into the list held by `named`, which must therefore stay alive and unchanged until
    // the restore is done. `front` needs a non-empty list, so the lookup has to answer an unknown
    // name with an error, not with an empty list.
    const Repository* repository = &named->front();

    // The session comes before the password, so a missing history is reported
    // even when no password is at hand.
    Result<ArchiveSession> session =
        chosen_session({config, catalog}, *repository, command.archive_id);
    if (!session) {
        return fail(prefix, session.error());
    }
    const int64_t session_id = session->id;

    CommandLineFrontend frontend;
    // Patterns are parsed before `restore_session` is called, so an invalid one ends the command
    // before anything is restored.
    Result<IncludeExclude> selection =
        IncludeExclude::from_patterns(command.include, command.exclude);
    if (!selection) {
        return fail(prefix, selection.error());
    }
    return report_restore(
        restore_session({config, catalog}, *repository, session_id, command.dest,
                        {command.password, command.password_file}, frontend, *selection,
                        command.keep_setid ? SetIdBits::kept : SetIdBits::cleared,
                        command.git ? GitStateRestore::yes : GitStateRestore::no));
}

std::string decision_text(const PathDecision& decision) {
    switch (decision.kind) {
        case PathDecision::Kind::archived:
            return "archived";
        case PathDecision::Kind::regenerable:
            return "left out as regenerable (" + decision.detail + ")";
        case PathDecision::Kind::pattern:
            // Names the folder when the decision has one: with detail "*.log" and tracked folder
            // "src" the text begins "left out by *.log in src, a folder git tracks". With no
            // folder it is just "left out by *.log".
            if (!decision.tracked_folder.empty()) {
                return "left out by " + decision.detail + " in " + decision.tracked_folder +
                       ", a folder git tracks (the dry run lists each local file left out there)";
            }
            return "left out by " + decision.detail;
        case PathDecision::Kind::tracked:
            return "tracked by git";
        case PathDecision::Kind::link:
            return "a symbolic link (links are not kept)";
        case PathDecision::Kind::kivo_own:
            return "Kivo's own file";
        case PathDecision::Kind::reserved:
            return "left out: the name is reserved for the archive's own use";
        case PathDecision::Kind::git_own:
            return "git's own folder";
        case PathDecision::Kind::archive_folder:
            return "the archive folder";
        case PathDecision::Kind::not_regular:
            return "not a regular file";
        case PathDecision::Kind::outside:
            return "outside the repository";
        // Leaves the switch for the final return, which also gives the function a result on the
        // path where no case returns.
        case PathDecision::Kind::not_found:
            break;
    }
    return "not found";
}

int run_explain(const ExplainCommand& command, AppConfig& config, Catalog& catalog) {
    Result<std::vector<Repository>> chosen = usable_repositories_named(catalog, command.repo);
    if (!chosen) {
        return fail(k_explain_prefix, chosen.error());
    }
    const Repository& repository = chosen->front();
    bool outside = false;
    // Answers are printed one by one as they are found. An error ends the loop at once, with the
    // lines for earlier paths already written.
    for (const std::string& path : command.paths) {
        Result<PathDecision> decision =
            explain_repository_path({config, catalog}, repository, path);
        if (!decision) {
            return fail(k_explain_prefix, decision.error());
        }
        // Stays true once set, so one path outside the repository makes the exit status a failure
        // even if later paths are inside. The remaining paths are still explained.
        outside = outside || decision->kind == PathDecision::Kind::outside;
        std::cout << escape_unprintable(path) << ": "
                  << escape_unprintable(decision_text(*decision)) << '\n';
    }
    // A path outside the repository is a question asked of the wrong one.
    return outside ? k_exit_failure : k_exit_success;
}

int run_sessions(const SessionsCommand& command, AppConfig& config, Catalog& catalog) {
    // Handled before the catalog is consulted, because the listing then comes from the off-site
    // copy and the local list of repositories plays no part.
    if (command.from) {
        return run_sessions_from(command, config);
    }
    Result<std::vector<Repository>> chosen = usable_repositories_named(catalog, command.repo);
    if (!chosen) {
        return fail(k_sessions_prefix, chosen.error());
    }
    if (chosen->empty()) {
        return fail(k_sessions_prefix, k_none_registered);
    }
    // The document covers all chosen repositories in a single call, since a JSON document printed
    // per repository, as the text loop below does, would not be one document.
    if (command.json) {
        Status shown = print_sessions_document({config, catalog}, *chosen);
        return shown ? k_exit_success : fail(k_sessions_prefix, shown.error());
    }
    for (const Repository& repository : *chosen) {
        if (Status shown = print_sessions({config, catalog}, repository); !shown) {
            return fail(k_sessions_prefix, shown.error());
        }
    }
    return k_exit_success;
}

int run_verify(const VerifyCommand& command, AppConfig& config, Catalog& catalog,
               const std::optional<WritableArchive>& writable) {
    if (command.from) {
        return run_verify_from(command, config);
    }
    Result<std::vector<Repository>> usable = list_usable_repositories(catalog);
    if (!usable) {
        return fail(k_verify_prefix, usable.error());
    }
    // A repair writes the journal, so start-up took the lock for it.
    const VerifyRequest request{command.repo,
                                command.archive_id,
                                command.all,
                                {command.password, command.password_file},
                                command.repair && writable ? &writable.value() : nullptr};
    CommandLineFrontend frontend;
    VerifyTextReport text;
    VerifyDocument document;
    // Both listeners exist but one of them receives the events. The cast gives the two branches a
    // common type; without it, the conditional expression would have two unrelated classes to
    // choose from and would not compile.
    VerifyListener& listener = command.json ? static_cast<VerifyListener&>(document) : text;
    Result<VerifyRun> run = verify_archive({config, catalog}, *usable, request, frontend, listener);
    if (!run) {
        return fail(k_verify_prefix, run.error(), run.kind());
    }
    if (run->repositories.empty()) {
        return fail(k_verify_prefix, k_none_registered);
    }
    // The document is printed once the whole check has ended, because its text needs the overall
    // result in `run->held`. An error above returns first, so no partial document is printed.
    if (command.json) {
        print_document(document.text(run->held));
    }
    return verify_exit_status(run->held);
}

int run_status(const StatusCommand& command, AppConfig& config, Catalog& catalog) {
    // The JSON form returns before the line about the last scheduled run, which would otherwise
    // follow the document and break it for a reader expecting JSON alone.
    if (command.json) {
        Result<std::string> json = status_json({config, catalog});
        if (!json) {
            return fail(k_status_prefix, json.error());
        }
        print_document(*json);
        return k_exit_success;
    }
    Status shown = print_status({config, catalog});
    if (!shown) {
        return fail(k_status_prefix, shown.error());
    }
    print_last_scheduled_run();
    return k_exit_success;
}

int run_unregister(const UnregisterCommand& command, AppConfig& config, Catalog& catalog,
                   const WritableArchive& archive) {
    // `--yes` is not looked at here; it goes to the frontend, through which
    // `unregister_repository` asks its question.
    CommandLineFrontend frontend(CommandLineFrontend::Prompts::on_terminal, command.yes);
    RemovalReport removed = unregister_repository(config, catalog, archive, command.repo, frontend);
    // Tested before the failure status so that a refusal gets its own message. The prefix is empty
    // because "Unregistration failed: " would misdescribe a choice the user made.
    if (removed.stop == RemovalStop::Declined) {
        return fail("", "Unregistration cancelled, nothing was deleted.");
    }
    // `failure` is a Status, which converts to true on success, so the negation means there is an
    // error. It reads the other way round from its name.
    if (!removed.failure) {
        return fail(k_unregister_prefix, removed.failure.error(), removed.failure.kind());
    }
    return k_exit_success;
}

int run_forget(const ForgetCommand& command, AppConfig& config, Catalog& catalog,
               const std::optional<WritableArchive>& writable) {
    Result<std::vector<Repository>> chosen = usable_repositories_named(catalog, command.repo);
    if (!chosen) {
        return fail(k_forget_prefix, chosen.error());
    }
    const Repository& repository = chosen->front();
    // The dry run takes the branch that never touches `writable`, which may be empty then; the
    // other branch dereferences it. Both give the same kind of report, so the output below is
    // shared, and the JSON form is told which of the two it was.
    Result<ForgetReport> report =
        command.dry_run ? plan_repository_forget({config, catalog}, repository, command.keep)
                        : forget_repository({config, catalog}, *writable, repository, command.keep);
    if (!report) {
        return fail(k_forget_prefix, report.error());
    }
    if (command.json) {
        print_document(forget_json(repository, *report, command.dry_run));
    } else {
        std::cout << forget_text(repository, *report);
    }
    return k_exit_success;
}

// Inherits from every lambda passed in, making one object that `std::visit` can call with any of
// their parameter types. The using declaration is needed because call operators inherited from
// several bases are otherwise ambiguous and don't overload one another.
template <typename... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
// Lets `run_command` write `Overloaded{...}` and have the lambda types deduced, since those types
// have no names to spell out.
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace

// Each alternative of CliCommand needs a handler here with the same return type, or the visit does
// not compile. `writable` must hold a value for unregister, copy and passwd, and for run and
// forget unless they are dry runs; explain, status and the other reading commands don't receive
// it.
int run_command(const CliCommand& command, AppConfig& config, Catalog& catalog,
                const std::optional<WritableArchive>& writable) {
    return std::visit(
        Overloaded{
            [&](const RunCommand& run) { return run_run(run, config, catalog, writable); },
            [&](const RegisterCommand& reg) { return run_register(reg, config, catalog); },
            [&](const RestoreCommand& restore) { return run_restore(restore, config, catalog); },
            [&](const StatusCommand& status) { return run_status(status, config, catalog); },
            [&](const UnregisterCommand& unreg) {
                return run_unregister(unreg, config, catalog, *writable);
            },
            [&](const SessionsCommand& sessions) {
                return run_sessions(sessions, config, catalog);
            },
            [&](const VerifyCommand& verify) {
                return run_verify(verify, config, catalog, writable);
            },
            [&](const ExplainCommand& explain) { return run_explain(explain, config, catalog); },
            [&](const ForgetCommand& forget) {
                return run_forget(forget, config, catalog, writable);
            },
            // Start-up did the work: the configuration written, the folder made.
            [](const InitCommand&) { return k_exit_success; },
            [](const ScheduleCommand& schedule) { return run_schedule(schedule); },
            [&](const LsCommand& ls) { return run_ls(ls, config, catalog); },
            [&](const DiffCommand& diff) { return run_diff(diff, config, catalog); },
            [&](const FindCommand& find) { return run_find(find, config, catalog); },
            [&](const CopyCommand& copy) { return run_copy(copy, config, catalog, *writable); },
            [&](const PasswdCommand& passwd) {
                return run_passwd(passwd, {config, catalog}, *writable);
            },
        },
        command);
}

StartupLock startup_lock(const CliCommand& command) {
    const Intent intent = command_intent(command);
    // Dry runs are picked out by intent before the general question of writing, so they get
    // ReadOnly rather than either answer below. For example, forget with `dry_run` becomes
    // PlanForget and stops here, while the same command without it goes on to `intent_writes`.
    if (intent == Intent::DryRun || intent == Intent::PlanForget) {
        return StartupLock::ReadOnly;
    }
    return intent_writes(intent) ? StartupLock::Hold : StartupLock::ReconcileWhenFree;
}

}  // namespace kivo
