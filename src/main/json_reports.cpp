/*
 * Builds the JSON documents for listing sessions, planning a run and verifying. Each one is an
 * object with a "repositories" array, gathered in a JsonWriter and handed over as text only once
 * it is closed, so a failure midway leaves no half document. Sessions and dry runs loop over the
 * repositories here, while a verify is driven from outside through VerifyDocument's callbacks.
 * Warnings and problems go through say to standard error, which keeps standard output parseable.
 */
#include "main/json_reports.h"

#include <algorithm>
#include <iostream>
#include <string>

#include "app/backups.h"
#include "app/inspect.h"
#include "archive/backup_plan.h"
#include "main/document_output.h"
#include "main/exit_status.h"
#include "main/failure_line.h"
#include "main/json_writer.h"

namespace kivo {

namespace {

void repository_members(JsonWriter& json, const Repository& repository) {
    json.member("name", repository.name).member("path", repository.path);
}

// A line about one repository, after what standard output holds.
void say(const std::string& line) {
    print_error_line(line);
}

// The switch has no default, so a compiler can point out a kind added later without a name. The
// link case breaks to the final return, which gives the function a value on every path.
const char* left_out_kind(LeftOutEntry::Kind kind) {
    switch (kind) {
        case LeftOutEntry::Kind::regenerable:
            return "regenerable";
        case LeftOutEntry::Kind::pattern:
            return "pattern";
        case LeftOutEntry::Kind::unreadable:
            return "unreadable";
        case LeftOutEntry::Kind::vanished:
            return "vanished";
        case LeftOutEntry::Kind::not_regular:
            return "not_regular";
        case LeftOutEntry::Kind::link:
            break;
    }
    return "link";
}

// Writes into the object the caller has opened and leaves it open. The plan is taken by mutable
// reference because its files are sorted in place.
void plan_members(JsonWriter& json, BackupPlan& plan) {
    const MissedCounts missed = count_missed(plan.left_out);
    // Sorting by path makes the order of "files" independent of the order in which the plan was
    // gathered. Removals and left-out entries keep the plan's order.
    std::sort(plan.files.begin(), plan.files.end(), [](const PlannedFile& a, const PlannedFile& b) {
        return a.relative_path < b.relative_path;
    });
    json.key("files").begin_array();
    for (const PlannedFile& file : plan.files) {
        json.begin_object()
            .member("path", file.relative_path)
            .member("state", planned_state_name(file.state))
            .member("size", file.size)
            .end_object();
    }
    json.end_array().key("removals").begin_array();
    for (const PlannedRemoval& removal : plan.removals) {
        json.begin_object()
            .member("path", removal.relative_path)
            .member("size", removal.size)
            .end_object();
    }
    json.end_array().key("left_out").begin_array();
    for (const LeftOutEntry& entry : plan.left_out) {
        json.begin_object()
            .member("path", entry.relative_text)
            .member("folder", entry.is_folder)
            .member("kind", left_out_kind(entry.kind))
            .member("reason", entry.source)
            .member("inside_tracked_folder", entry.in_tracked_folder)
            .member("files", entry.files)
            .member("size", entry.bytes)
            .end_object();
    }
    // The counts are cast to uint64_t because size_t is a different type on some platforms and
    // would then match no writer overload exactly. "vanished" adds files and folders: 2 files and
    // 1 folder give 3.
    json.end_array()
        .key("totals")
        .begin_object()
        .member("files", uint64_t{plan.files.size()})
        .member("new", uint64_t{plan.count(PlannedState::new_file)})
        .member("changed", uint64_t{plan.count(PlannedState::changed)})
        .member("unchanged", uint64_t{plan.count(PlannedState::unchanged)})
        .member("removals", uint64_t{plan.removals.size()})
        .member("unreadable", uint64_t{plan.unreadable})
        .member("vanished", uint64_t{missed.vanished_files + missed.vanished_folders})
        .member("not_regular", uint64_t{missed.not_regular})
        .member("size", plan.total_bytes)
        .member("size_to_copy", plan.bytes_to_copy)
        .end_object();
    json.key("git_trees").begin_array();
    for (const std::string& tree : plan.git_trees) {
        json.value(tree);
    }
    json.end_array();
}

}  // namespace

// One repository whose sessions can't be listed ends the whole call, unlike in the dry run, where
// the failure becomes part of the document.
Status print_sessions_document(OpenArchive archive, const std::vector<Repository>& repositories) {
    JsonWriter json;
    json.begin_object().key("repositories").begin_array();
    for (const Repository& repository : repositories) {
        Result<std::vector<ArchiveSession>> sessions = list_sessions(archive, repository);
        KIVO_TRY(sessions);
        json.begin_object();
        repository_members(json, repository);
        json.member("one_way_sync", repository.one_way_sync)
            .member("encrypted", repository.encrypt)
            .key("sessions")
            .begin_array();
        for (const ArchiveSession& session : *sessions) {
            json.begin_object()
                .member("id", session.id)
                .member("time", catalog_timestamp_as_utc(session.timestamp))
                .member("files", session.file_count)
                .member("size", session.total_size)
                .end_object();
        }
        json.end_array().end_object();
    }
    json.end_array().end_object();
    print_document(json.text());
    return {};
}

// A repository that can't be planned doesn't stop the others: its entry carries the error, and the
// exit status tells at the end that some failed.
int print_dry_run_document(OpenArchive archive, const std::vector<Repository>& targets,
                           bool allow_empty) {
    // Warnings raised while planning are sent to say, so they don't land inside the document on
    // standard output.
    const LineSink warn = run_warnings(say);
    bool some_failed = false;
    JsonWriter json;
    json.begin_object().key("repositories").begin_array();
    for (const Repository& target : targets) {
        Result<BackupPlan> plan = plan_repository(archive, target, allow_empty, warn);
        json.begin_object();
        repository_members(json, target);
        if (plan) {
            json.key("error").null();
            plan_members(json, *plan);
        } else {
            say("Error listing '" + target.name + "': " + plan.error());
            some_failed = true;
            json.member("error", plan.error());
            // The failed entry has the same keys as a planned one, with empty arrays and null
            // totals, so a reader can walk each entry alike and look at "error" to tell them
            // apart.
            json.key("files").begin_array().end_array();
            json.key("removals").begin_array().end_array();
            json.key("left_out").begin_array().end_array();
            json.key("totals").null();
            json.key("git_trees").begin_array().end_array();
        }
        json.end_object();
    }
    json.end_array().end_object();
    print_document(json.text());
    return some_failed ? k_exit_some_repositories_failed : k_exit_success;
}

// Leaves an object and its array open for ended to fill; text closes both.
VerifyDocument::VerifyDocument() {
    m_json.begin_object().key("repositories").begin_array();
}

// Nothing is written at the start, since ended writes a repository's entry in one go when its
// result is known.
void VerifyDocument::starting(const Repository&) {}

// Adds one entry to the open array. Without a report the check itself failed, and the entry
// carries that failure; with one, the entry carries the outcome, whose problems are said on
// standard error as well as listed.
void VerifyDocument::ended(const RepositoryVerify& verified) {
    m_json.begin_object();
    repository_members(m_json, verified.repository);
    if (!verified.report) {
        say(verify_failure_line(verified));
        m_json.member("ok", false).member("error", verified.failure.error());
        // These values were never found out, so they are null instead of zero, which would read as
        // a result. The keys match those of a finished verify, in the same order.
        for (const char* unknown :
             {"session_id", "sessions", "checked", "records", "files", "size", "intact"}) {
            m_json.key(unknown).null();
        }
        m_json.key("problems").begin_array().end_array().end_object();
        return;
    }
    const VerifyReport& report = *verified.report;
    const VerifyOutcome& outcome = report.outcome;
    // The outcome lists session ids only when every kept session was checked; for a single session
    // the list is empty and the id comes from the report.
    const bool all_sessions = !outcome.sessions.empty();
    for (const std::string& problem : outcome.problems) {
        say(problem);
    }
    // A check of presence and size alone doesn't count as ok, even without problems: "intact" may
    // equal "files" while "ok" is false.
    m_json.member("ok", verified.held == VerifyHeld::content)
        .key("error")
        .null()
        .member("session_id", report.session_id)
        .key("sessions")
        .begin_array();
    if (all_sessions) {
        for (int64_t id : outcome.sessions) {
            m_json.value(id);
        }
    } else {
        m_json.value(report.session_id);
    }
    // Over all sessions, "records" can exceed "files", as several sessions may share a copy; for
    // one session both are the file count. "intact" relies on at most one problem per file: 10
    // files with 2 problems give 8. More problems than files would wrap the unsigned subtraction.
    m_json.end_array()
        .member("checked", outcome.depth == VerifyDepth::content ? "content" : "presence_and_size")
        .member("records", uint64_t{all_sessions ? outcome.record_count : outcome.file_count})
        .member("files", uint64_t{outcome.file_count})
        .member("size", outcome.bytes_checked)
        .member("intact", uint64_t{outcome.file_count - outcome.problems.size()})
        .key("problems")
        .begin_array();
    for (const std::string& problem : outcome.problems) {
        m_json.value(problem);
    }
    m_json.end_array().end_object();
}

// Call it once, after the last ended: it closes what the constructor opened, and a second call
// would close levels that no longer exist. The overall "ok" follows the caller's verdict and isn't
// worked out from the entries.
std::string VerifyDocument::text(VerifyHeld held) {
    m_json.end_array().member("ok", held == VerifyHeld::content).end_object();
    return m_json.text();
}

}  // namespace kivo
