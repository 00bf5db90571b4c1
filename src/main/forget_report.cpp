/*
 * Turns a ForgetReport into text for people or into one JSON document, and a ForgetResult into a
 * single summary line. Both report forms walk the plan's sessions in the order given and take the
 * reasons from reason_names, so they agree on why a session is kept. The functions return strings
 * and print nothing.
 */
#include "main/forget_report.h"

#include <cstdio>

#include "main/json_writer.h"
#include "main/time_text.h"
#include "terminal/human_units.h"

namespace kivo {

namespace {

// "last, daily", or why a session no rule chose is kept anyway.
std::vector<std::string> reason_names(const RetentionVerdict& verdict) {
    std::vector<std::string> names;
    for (KeepRule rule : verdict.reasons) {
        names.emplace_back(keep_rule_name(rule));
    }
    // The fallbacks count only when no rule chose the session, and the first one wins: with both
    // flags set the list is just "newest". With neither, it stays empty.
    if (names.empty() && verdict.newest) {
        names.emplace_back("newest");
    }
    if (names.empty() && verdict.no_time) {
        names.emplace_back("unreadable_time");
    }
    return names;
}

std::string sessions_word(size_t count) {
    return human_count(count) + (count == 1 ? " session" : " sessions");
}

std::string session_line(const ForgetSession& entry) {
    std::string reasons;
    for (const std::string& name : reason_names(entry.verdict)) {
        reasons += (reasons.empty() ? "" : ", ") + name;
    }
    // Up to the time, the line takes at most 30 characters (2 + 4 + 2 + 20 + 2), which leaves 65
    // for it. The reasons are appended outside the buffer, so their length is free.
    char text[96];
    std::snprintf(text, sizeof text, "  %s  %6lld  %s", entry.verdict.keep ? "keep" : "drop",
                  static_cast<long long>(entry.session.id),
                  display_time(entry.session.timestamp).c_str());
    return std::string(text) + (reasons.empty() ? "" : "  " + reasons);
}

}  // namespace

std::string forget_text(const Repository& repository, const ForgetReport& report) {
    if (report.one_way) {
        return "Repository '" + repository.name +
               "' syncs one way: its archive keeps only the newest session. Nothing changed.\n";
    }
    std::string text =
        "Sessions of repository: " + repository.name + " (" + repository.path + ")\n";
    for (const ForgetSession& entry : report.plan.sessions) {
        text += session_line(entry) + "\n";
    }
    const size_t dropped = report.plan.dropped();
    const std::string of_all = " of " + human_count(report.plan.sessions.size());
    // Must come before the lines below, which dereference report.done.
    if (!report.done) {
        return text + "Would forget " + human_count(dropped) + of_all + " sessions of '" +
               repository.name + "' (dry run: nothing changed).\n";
    }
    // Both counts must be 0: with no session dropped but 3 copies removed, the closing line still
    // reports the deletion.
    if (dropped == 0 && report.done->removed_copies == 0) {
        return text + "Nothing to forget: the rules keep every session of '" + repository.name +
               "'.\n";
    }
    return text + "Forgot " + human_count(dropped) + of_all + " sessions of '" + repository.name +
           "'; deleted " + human_count(report.done->removed_copies) +
           " copies no kept session names, freed " + human_bytes(report.done->freed_bytes) + ".\n";
}

// Has no early return for a one-way report, unlike forget_text. dry_run is the caller's word and
// is not checked against report.done.
std::string forget_json(const Repository& repository, const ForgetReport& report, bool dry_run) {
    JsonWriter json;
    json.begin_object();
    json.member("repository", repository.name);
    json.member("one_way", report.one_way);
    json.member("dry_run", dry_run);
    json.key("sessions").begin_array();
    for (const ForgetSession& entry : report.plan.sessions) {
        json.begin_object();
        json.member("id", entry.session.id);
        json.member("time", catalog_timestamp_as_utc(entry.session.timestamp));
        json.member("keep", entry.verdict.keep);
        json.key("reasons").begin_array();
        for (const std::string& name : reason_names(entry.verdict)) {
            json.value(name);
        }
        json.end_array();
        json.end_object();
    }
    json.end_array();
    const size_t dropped = report.plan.dropped();
    // With 10 sessions and 3 dropped, kept is 7.
    json.member("kept", static_cast<uint64_t>(report.plan.sessions.size() - dropped));
    json.member("dropped", static_cast<uint64_t>(dropped));
    // These stay empty without report.done, which keeps "nothing was carried out" apart from a
    // deletion that removed 0 copies.
    std::optional<uint64_t> removed;
    std::optional<uint64_t> freed;
    if (report.done) {
        removed = report.done->removed_copies;
        freed = report.done->freed_bytes;
    }
    json.member("removed_copies", removed);
    json.member("freed_bytes", freed);
    json.end_object();
    return json.text();
}

// The line has no newline at its end, unlike the text of forget_text.
std::string kept_by_rules_line(const ForgetResult& result) {
    return "  Forgot " + sessions_word(result.dropped_sessions) + " by the keep rules, freed " +
           human_bytes(result.freed_bytes);
}

}  // namespace kivo
