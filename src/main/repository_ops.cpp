/*
 * Registers and unregisters repositories and tells the user what was done. Both functions leave
 * the work to the application layer, register_folder and remove_registration, and turn its report
 * into lines on the streams they are given. Registering may also ask a question: when the keyring
 * cannot be reached, it can offer to keep the password in a file. Unregistering returns the
 * report, so that the caller can deal with a failure.
 */
#include "main/repository_ops.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/password_file.h"
#include "app/repository_lookup.h"
#include "main/usable_repositories.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "terminal/prompt.h"

namespace kivo {

Status register_repository(AppConfig& config, Catalog& catalog, const std::string& name,
                           const std::string& source_path, bool encrypt, bool one_way_sync,
                           const std::optional<std::string>& password, std::ostream& out,
                           bool keep_regenerable, std::ostream& err, bool keep_git_state,
                           bool store_password) {
    KIVO_TRY_ASSIGN(
        Registration registered,
        register_folder({config, catalog}, {name, source_path, encrypt, one_way_sync, password,
                                            keep_regenerable, keep_git_state, store_password}));
    // The registration has been made at this point; what remains is to say where the password
    // ended up, or to find another place for it.
    switch (registered.password) {
        case PasswordKeeping::NotEncrypted:
            break;
        case PasswordKeeping::Stored:
            out << "Encryption password successfully stored in OS Keyring.\n";
            break;
        case PasswordKeeping::Unreachable:
            // The messages below go to `err`, so what `out` still holds is written first to keep
            // the order.
            out.flush();
            // The offer needs a password to write and a person to answer. Prompts are drawn on
            // standard error and answered on standard input, so both must be terminals; a script
            // with either one redirected gets the warning instead of a question.
            if (password && stdin_is_terminal() && stderr_is_terminal()) {
                // Somebody is there to choose: a private file every run reads.
                err << "The OS keyring cannot be reached (" << registered.store_error << ").\n";
                Result<bool> wanted =
                    prompt_yes_no("Write the password of '" + name +
                                      "' to a file only you can read, named in kivo.toml?",
                                  true);
                // A failed or interrupted prompt returns its error from here, before the closing
                // "successfully registered" line.
                KIVO_TRY(wanted);
                if (*wanted) {
                    KIVO_TRY_ASSIGN(std::string file,
                                    write_configured_password_file(config, name, *password));
                    out << "Password of '" << name << "' written to '" << file
                        << "' (password_file in kivo.toml).\n";
                    // Leaves the switch, skipping the warning, since the password now has a place.
                    // A "no" falls through to the warning instead.
                    break;
                }
            }
            err << "Warning: The password of '" << name
                << "' was not stored, the OS keyring cannot be reached (" << registered.store_error
                << "); give it on each run with the KIVO_PASSWORD environment variable, "
                   "--password-file or --password, or name a file holding it as the "
                   "repository's password_file in kivo.toml.\n";
            break;
        case PasswordKeeping::NotGiven:
            out << "Warning: AES-256 encryption is enabled, but no keyring password was saved.\n";
            break;
    }
    out << "Repository '" << name << "' successfully registered.\n";
    return {};
}

namespace {

// Wraps a failure met before any removal began. No removal step is recorded in the report, so the
// caller sees just the reason and RemovalStop::Lookup.
RemovalReport not_removed(Status failure) {
    RemovalReport report;
    report.stop = RemovalStop::Lookup;
    report.failure = std::move(failure);
    return report;
}

}  // namespace

// Looks the name up among the usable repositories, then removes the registration and prints a line
// for each step the report records. A listing error and an unknown name both come back as a Lookup
// stop, with nothing printed.
RemovalReport unregister_repository(AppConfig& config, Catalog& catalog,
                                    const WritableArchive& archive, const std::string& name,
                                    Frontend& frontend, std::ostream& out) {
    // Only a row whose name passes the rule is removed.
    Result<std::vector<Repository>> usable = list_usable_repositories(catalog);
    if (!usable) {
        return not_removed(std::move(usable).take_error());
    }
    Result<Repository> found = repository_named(*usable, name);
    if (!found) {
        return not_removed(std::move(found).take_error());
    }
    RemovalReport report = remove_registration({config, catalog}, archive, *found, frontend);
    // The steps are tested one by one because a removal can stop partway: if the folder was
    // deleted but the records were not, just the first line appears. The failure itself is not
    // printed here but travels back in the report.
    if (report.deleted_folder) {
        out << "Deleted physical backup files in '" << path_to_text(*report.deleted_folder)
            << "'.\n";
    }
    if (report.records_deleted) {
        out << "Deleted database records for repository '" << found->name << "'.\n";
    }
    if (report.entry_removed) {
        out << "Removed repository '" << name << "' from configuration.\n";
    }
    return report;
}

}  // namespace kivo
