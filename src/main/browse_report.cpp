/*
 * Runs ls, diff and find against the catalog and words the results. The three take the same path:
 * resolve the repository or repositories, ask the app layer for the answer, then write one JSON
 * document or lines of text and return an exit status. Errors leave early through fail() with the
 * command's prefix, before the command writes its result. Text output escapes names and formats
 * sizes and times for reading, while JSON carries names as stored, plain byte counts and UTC
 * times.
 */
#include "main/browse_report.h"

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/compare_sessions.h"
#include "app/find_files.h"
#include "app/list_files.h"
#include "main/command_table.h"
#include "main/document_output.h"
#include "main/exit_status.h"
#include "main/git_state_report.h"
#include "main/failure_line.h"
#include "main/json_writer.h"
#include "main/time_text.h"
#include "main/usable_repositories.h"
#include "platform/name_text.h"
#include "platform/text.h"
#include "terminal/human_units.h"

namespace kivo {

namespace {

// The usable repositories, or only the one named, as the other commands find it.
Result<std::vector<Repository>> repositories_named(Catalog& catalog,
                                                   const std::optional<std::string>& name) {
    KIVO_TRY_ASSIGN(std::vector<Repository> named, usable_repositories_named(catalog, name));
    // An empty list becomes an error here, which is what lets run_ls and run_diff call front() on
    // the result without a test of their own.
    if (named.empty()) {
        return error("No repositories registered yet. Use 'kivo register' or interactive menu.");
    }
    return named;
}

// A session's id and time members, the time null when the catalog's text is
// not a timestamp.
void session_members(JsonWriter& json, const ArchiveSession& session, std::string_view prefix) {
    // The prefix keeps two sessions apart in one object: "from_session_" gives from_session_id and
    // from_session_time.
    json.member(std::string(prefix) + "id", session.id);
    json.member(std::string(prefix) + "time", catalog_timestamp_as_utc(session.timestamp));
}

// A negative size is shown as 0; cast directly, -1 would turn into 18446744073709551615.
std::string size_text(int64_t size) {
    return human_bytes(static_cast<uint64_t>(size < 0 ? 0 : size));
}

std::string_view change_mark(PathChange change) {
    switch (change) {
        case PathChange::added:
            return "+";
        case PathChange::removed:
            return "-";
        case PathChange::changed:
            // The changed case leaves the switch for the return below it, so a value comes back on
            // each path. Without a default label, a compiler can still warn when an enumerator is
            // added.
            break;
    }
    return "M";
}

std::string_view change_name(PathChange change) {
    switch (change) {
        case PathChange::added:
            return "added";
        case PathChange::removed:
            return "removed";
        case PathChange::changed:
            break;
    }
    return "changed";
}

}  // namespace

std::string session_files_text(const Repository& repository, const SessionFiles& listed,
                               bool with_git_state) {
    // Names are shown escaped: a file name cannot start a line or reach the
    // terminal as a command. The --json documents keep them as they are.
    std::string text = "Files of session " + std::to_string(listed.session.id) + " of repository " +
                       escape_unprintable(repository.name) + " (" +
                       display_time(listed.session.timestamp) + "):\n";
    for (const FileRecord& file : listed.files) {
        // Right-aligns the size in ten columns, so a seven-character text gets three leading
        // spaces. A text too long for the buffer would be cut to 31 characters, not written past
        // its end.
        char size[32];
        std::snprintf(size, sizeof size, "%10s", size_text(file.file_size).c_str());
        text += std::string("  ") + size + "  " + display_time_of(file.mtime) + "  " +
                shown_name_text(file.relative_path) + '\n';
    }
    // The git state belongs to the session as a whole, not to chosen files.
    for (const GitTreeState& tree : with_git_state ? listed.git : std::vector<GitTreeState>()) {
        // An empty relative_text gives a line without a path; otherwise the tree's path is escaped
        // and quoted.
        text += (tree.relative_text.empty()
                     ? std::string("  Git state: ")
                     : "  Git state of '" + escape_unprintable(tree.relative_text) + "': ") +
                git_state_line(tree) + '\n';
    }
    return text;
}

int run_ls(const LsCommand& command, AppConfig& config, Catalog& catalog) {
    Result<std::vector<Repository>> chosen = repositories_named(catalog, command.repo);
    if (!chosen) {
        return fail(k_ls_prefix, chosen.error());
    }
    // LsCommand holds a plain string, so a name is passed in each case and the lookup is for that
    // one repository.
    const Repository& repository = chosen->front();
    Result<SessionFiles> listed =
        list_session_files({config, catalog}, repository, command.archive_id, command.patterns);
    if (!listed) {
        return fail(k_ls_prefix, listed.error());
    }
    // A document lists no files; a person is told why there are none.
    if (command.json) {
        // This branch comes before the no-match test, so patterns that match nothing still give
        // success with an empty "files" array, while the text form goes through fail().
        JsonWriter json;
        json.begin_object().member("repository", repository.name);
        session_members(json, listed->session, "session_");
        json.key("files").begin_array();
        for (const FileRecord& file : listed->files) {
            json.begin_object()
                .member("path", file.relative_path)
                .member("size", file.file_size)
                .member("mtime", iso8601_utc(file.mtime))
                .end_object();
        }
        json.end_array();
        // Unlike the text form, the document is given the git state even when patterns narrowed
        // the files.
        git_state_members(json, listed->git);
        json.end_object();
        print_document(json.text());
        return k_exit_success;
    }
    // Nothing returned means there is something to list; otherwise the returned text is the reason
    // to report.
    if (std::optional<std::string> none = no_match_text(repository, *listed, command.patterns)) {
        return fail(k_ls_prefix, *none);
    }
    // The git lines appear only for an unfiltered listing, since they describe the whole session.
    std::cout << session_files_text(repository, *listed, command.patterns.empty());
    return k_exit_success;
}

int run_diff(const DiffCommand& command, AppConfig& config, Catalog& catalog) {
    Result<std::vector<Repository>> chosen = repositories_named(catalog, command.repo);
    if (!chosen) {
        return fail(k_diff_prefix, chosen.error());
    }
    const Repository& repository = chosen->front();
    // Omitted ids are passed on as none; which sessions were compared is then read back from the
    // result's from and to.
    Result<SessionComparison> compared =
        compare_sessions({config, catalog}, repository, command.from_id, command.to_id);
    if (!compared) {
        return fail(k_diff_prefix, compared.error());
    }
    if (command.json) {
        JsonWriter json;
        json.begin_object().member("repository", repository.name);
        session_members(json, compared->from, "from_session_");
        session_members(json, compared->to, "to_session_");
        json.key("changes").begin_array();
        for (const ChangedPath& changed : compared->changes) {
            json.begin_object()
                .member("change", change_name(changed.change))
                .member("path", changed.path)
                .end_object();
        }
        // The casts give the writer one fixed integer type, whatever type the counters have.
        json.end_array()
            .member("added", static_cast<uint64_t>(compared->added))
            .member("removed", static_cast<uint64_t>(compared->removed))
            .member("changed", static_cast<uint64_t>(compared->changed))
            .end_object();
        print_document(json.text());
        return k_exit_success;
    }
    std::cout << "Changes of repository " << escape_unprintable(repository.name) << " from session "
              << compared->from.id << " (" << display_time(compared->from.timestamp)
              << ") to session " << compared->to.id << " (" << display_time(compared->to.timestamp)
              << "):\n";
    for (const ChangedPath& changed : compared->changes) {
        std::cout << change_mark(changed.change) << ' ' << shown_name_text(changed.path) << '\n';
    }
    // The totals are printed even when nothing differs, as "0 added, 0 removed, 0 changed".
    // Differences do not affect the exit status: a finished comparison is a success either way.
    std::cout << compared->added << " added, " << compared->removed << " removed, "
              << compared->changed << " changed\n";
    return k_exit_success;
}

int run_find(const FindCommand& command, AppConfig& config, Catalog& catalog) {
    Result<std::vector<Repository>> chosen = repositories_named(catalog, command.repo);
    if (!chosen) {
        return fail(k_find_prefix, chosen.error());
    }
    // The whole list goes in, so a search without --repo covers each usable repository in one
    // call.
    Result<std::vector<FoundFile>> found = find_files({config, catalog}, *chosen, command.patterns);
    if (!found) {
        return fail(k_find_prefix, found.error());
    }
    if (command.json) {
        JsonWriter json;
        json.begin_object().key("matches").begin_array();
        for (const FoundFile& file : *found) {
            // The repository is repeated in each match because one search can span several.
            json.begin_object().member("repository", file.repository);
            session_members(json, file.session, "session_");
            json.member("path", file.path).member("size", file.size).end_object();
        }
        json.end_array().end_object();
        print_document(json.text());
        return k_exit_success;
    }
    // As with ls, no match is a failure in text form but an empty array and success in JSON.
    if (found->empty()) {
        return fail(k_find_prefix, k_find_no_match);
    }
    for (const FoundFile& file : *found) {
        std::cout << escape_unprintable(file.repository) << "  " << file.session.id << "  "
                  << display_time(file.session.timestamp) << "  " << shown_name_text(file.path)
                  << "  " << size_text(file.size) << '\n';
    }
    return k_exit_success;
}

}  // namespace kivo
