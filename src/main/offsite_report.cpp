/*
 * Runs the off-site commands and prints their results: copying to a remote, listing the sessions
 * held there and verifying them. Each command opens its connection through connect, hands the work
 * to copy_to_remote, list_remote or verify_remote with a command-line frontend, and turns the
 * outcome into text and an exit status. A failure of the whole command goes through fail, while
 * trouble with a single repository is printed beside that repository and shows up in the exit
 * status of a copy or a verification. Listing and verifying can also build one JSON document,
 * printed once it is complete.
 */
#include "main/offsite_report.h"

#include <iostream>
#include <memory>
#include <string_view>
#include <vector>

#include "main/command_table.h"
#include "main/document_output.h"
#include "main/exit_status.h"
#include "main/frontends.h"
#include "main/json_writer.h"
#include "main/session_list.h"
#include "main/time_text.h"
#include "main/usable_repositories.h"
#include "terminal/human_units.h"
#include "terminal/prompt.h"

namespace kivo {

namespace {

// Turns an error into an exit status. An interrupted prompt gives its own status and prints
// nothing; other errors print the prefix and the text. Callers whose error cannot come from a
// prompt leave `kind` at its default.
int fail(std::string_view prefix, const std::string& error_text,
         ErrorKind kind = ErrorKind::other) {
    if (prompt_interrupted(kind)) {
        return k_exit_interrupted;
    }
    // Standard output is buffered and standard error is not, so without the flush the error could
    // appear above lines printed before it.
    std::cout.flush();
    std::cerr << prefix << error_text << '\n';
    return k_exit_failure;
}

// A remote named on the command line wins over `offsite` from the configuration, and an empty one
// still counts as named. With neither, the error is returned before a connection is tried.
Result<std::unique_ptr<OffsiteConnection>> connect(const AppConfig& config,
                                                   const std::optional<std::string>& given) {
    if (!given && !config.offsite) {
        return error(
            "No off-site location: give --to REMOTE, or set offsite = \"REMOTE\" in kivo.toml");
    }
    return OffsiteConnection::open(config, given ? *given : *config.offsite);
}

std::string archive_heading(const std::string& remote, const RemoteArchiveMarker& marker) {
    return "Off-site copy at '" + remote + "': archive " + marker.archive_id + " from '" +
           marker.machine + "'";
}

}  // namespace

std::string copy_summary_line(const std::string& remote, const OffsiteCopyOutcome& outcome) {
    const RepositoryCopy& copy = outcome.copy;
    return "Copied to " + remote + ": " + human_count(copy.objects_sent) + " files, " +
           human_bytes(copy.bytes_sent) + " sent, " + human_count(copy.objects_present) +
           " already there, in " + human_duration(outcome.elapsed);
}

std::string copy_failure_line(const std::string& name, const std::string& remote,
                              const std::string& error_text) {
    return "Error copying '" + name + "' to '" + remote + "': " + error_text;
}

int run_copy(const CopyCommand& command, AppConfig& config, Catalog& catalog,
             const WritableArchive& writable) {
    Result<std::vector<Repository>> listed = list_usable_repositories(catalog);
    if (!listed) {
        return fail(k_copy_prefix, listed.error());
    }
    std::vector<Repository> targets;
    for (const Repository& repository : *listed) {
        // Without a name every usable repository is a target; with one, the match is exact,
        // including letter case.
        if (!command.repo || repository.name == *command.repo) {
            targets.push_back(repository);
        }
    }
    // An empty target list has two meanings, so the named case is tested first: a name that
    // matched nothing is "not found", and without a name nothing is registered at all. Both end
    // the command before a connection is opened.
    if (command.repo && targets.empty()) {
        return fail(k_copy_prefix, "Repository '" + *command.repo + "' not found in database");
    }
    if (targets.empty()) {
        return fail(k_copy_prefix,
                    "No repositories registered yet. Use 'kivo register' or interactive menu.");
    }
    Result<std::unique_ptr<OffsiteConnection>> remote = connect(config, command.to);
    if (!remote) {
        return fail(k_copy_prefix, remote.error());
    }

    // Prints each repository's result when copy_to_remote reports it, so the results of earlier
    // repositories are already out if a later one fails or the command is interrupted.
    class Report : public CopyListener {
      public:
        explicit Report(const std::string& remote) : m_remote(remote) {}
        void ended(const Repository& repository,
                   const Result<OffsiteCopyOutcome>& outcome) override {
            if (outcome) {
                std::cout << "Copied '" << repository.name << "'\n"
                          << copy_summary_line(m_remote, *outcome) << '\n';
            } else {
                // Keeps this error below the "Copied" lines of the repositories before it.
                std::cout.flush();
                std::cerr << copy_failure_line(repository.name, m_remote, outcome.error()) << '\n';
            }
        }

      private:
        const std::string& m_remote;
    } report((*remote)->text());

    CommandLineFrontend frontend;
    // An error here means the copy as a whole failed. A repository's own failure arrives through
    // `report` and leaves the result a plain false.
    Result<bool> copied =
        copy_to_remote({config, catalog}, writable, targets, **remote,
                       {command.password, command.password_file}, frontend, report);
    if (!copied) {
        return fail(k_copy_prefix, copied.error(), copied.kind());
    }
    // The failures behind a false were already printed by the listener, so just the exit status is
    // left to tell them apart from full success.
    return *copied ? k_exit_success : k_exit_some_repositories_failed;
}

int run_sessions_from(const SessionsCommand& command, AppConfig& config) {
    Result<std::unique_ptr<OffsiteConnection>> remote = connect(config, command.from);
    if (!remote) {
        return fail(k_sessions_prefix, remote.error());
    }
    CommandLineFrontend frontend;
    // Empty password options are passed on: this command hands over no password from the command
    // line.
    Result<RemoteListing> listing = list_remote(config, **remote, command.repo, {}, frontend);
    if (!listing) {
        return fail(k_sessions_prefix, listing.error(), listing.kind());
    }
    // The listing is complete by now, so an error above never leaves half a JSON document on
    // standard output.
    if (command.json) {
        JsonWriter json;
        json.begin_object()
            .member("remote", (*remote)->text())
            .member("archive_id", listing->marker.archive_id)
            .member("machine", listing->marker.machine)
            .key("repositories")
            .begin_array();
        for (const RemoteRepositoryListing& entry : listing->repositories) {
            json.begin_object().member("name", entry.name).member("encrypted", entry.encrypted);
            // An unread repository still gets its "sessions" array, so each entry has the same
            // keys; the text form below stops at the reason instead.
            json.member("unread", entry.unread);
            json.key("sessions").begin_array();
            for (const ArchiveSession& session : entry.sessions) {
                json.begin_object()
                    .member("id", session.id)
                    .member("time", display_time(session.timestamp))
                    .member("file_count", session.file_count)
                    .member("total_size", session.total_size)
                    .end_object();
            }
            json.end_array().end_object();
        }
        json.end_array().end_object();
        print_document(json.text());
        return k_exit_success;
    }
    std::cout << archive_heading((*remote)->text(), listing->marker) << "\n\n";
    for (const RemoteRepositoryListing& entry : listing->repositories) {
        std::cout << "Sessions of repository: " << entry.name;
        // The path is known just when the entry carries a repository row; otherwise the heading
        // shows the name alone.
        if (entry.row) {
            std::cout << " (" << entry.row->path << ")";
        }
        std::cout << '\n';
        // Tested before the empty list: a repository that could not be read may have no sessions
        // to show either, and would then be reported as having no history.
        if (entry.unread) {
            std::cout << "  " << *entry.unread << "\n\n";
            continue;
        }
        if (entry.sessions.empty()) {
            std::cout << "  No archive history yet.\n\n";
            continue;
        }
        std::cout << session_heading() << '\n';
        for (const ArchiveSession& session : entry.sessions) {
            std::cout << session_line(session) << '\n';
        }
        std::cout << '\n';
    }
    return k_exit_success;
}

int run_verify_from(const VerifyCommand& command, AppConfig& config) {
    Result<std::unique_ptr<OffsiteConnection>> remote = connect(config, command.from);
    if (!remote) {
        return fail(k_verify_prefix, remote.error());
    }
    CommandLineFrontend frontend;
    Result<std::vector<RemoteVerification>> verified = verify_remote(
        config, **remote, command.repo, {command.password, command.password_file}, frontend);
    if (!verified) {
        return fail(k_verify_prefix, verified.error(), verified.kind());
    }
    // Worked out before any output, because "ok" precedes the repositories in the JSON document
    // and both forms return it as the exit status. An empty list of verifications leaves it true.
    bool all_hold = true;
    for (const RemoteVerification& entry : *verified) {
        // A repository without a check counts as failed. With one entry free of problems and a
        // second that has no check, the value goes from true to false, and no later entry can
        // bring it back.
        all_hold = all_hold && entry.check && entry.check->problems.empty();
    }
    if (command.json) {
        JsonWriter json;
        json.begin_object()
            .member("remote", (*remote)->text())
            .member("ok", all_hold)
            .key("repositories")
            .begin_array();
        for (const RemoteVerification& entry : *verified) {
            json.begin_object().member("name", entry.name);
            // Without a check there are no counts to write, so the object holds the name and the
            // error. It is closed here because `continue` skips the closing calls below.
            if (!entry.check) {
                json.member("error", entry.failure).end_object();
                continue;
            }
            json.member("objects", static_cast<uint64_t>(entry.check->objects))
                .member("bytes", entry.check->bytes)
                .member("contents_read", entry.check->contents_read)
                .key("problems")
                .begin_array();
            for (const std::string& problem : entry.check->problems) {
                json.value(problem);
            }
            json.end_array().end_object();
        }
        json.end_array().end_object();
        print_document(json.text());
        return all_hold ? k_exit_success : k_exit_failure;
    }
    for (const RemoteVerification& entry : *verified) {
        std::cout << "Verifying off-site repository: " << entry.name << '\n';
        if (!entry.check) {
            // Puts the buffered "Verifying" heading out first, so the error appears under the
            // repository it belongs to.
            std::cout.flush();
            std::cerr << "Error verifying '" << entry.name << "': " << entry.failure << "\n";
            std::cout << '\n';
            continue;
        }
        for (const std::string& problem : entry.check->problems) {
            std::cout << "  " << problem << '\n';
        }
        // The two endings are independent. No problems adds ", all hold", and contents that were
        // not read add "(sizes only: no password)", so a repository checked by size alone can show
        // both.
        std::cout << "  " << human_count(entry.check->objects) << " copies, "
                  << human_bytes(entry.check->bytes)
                  << (entry.check->problems.empty() ? ", all hold" : "")
                  << (entry.check->contents_read ? "" : " (sizes only: no password)") << "\n\n";
    }
    return all_hold ? k_exit_success : k_exit_failure;
}

}  // namespace kivo
