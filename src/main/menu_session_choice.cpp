/*
 * Lets the user pick one archive session of a repository, and skips the question when there is
 * nothing to choose between. choose_session lists the sessions by the repository id of `latest`,
 * turns each into a line of text and maps the chosen index back to its session;
 * choose_session_to_restore is the same with a fixed prompt.
 */
#include "main/menu_session_choice.h"

#include <vector>

#include "db/catalog_ops.h"
#include "main/menu_flows.h"
#include "main/time_text.h"
#include "terminal/human_units.h"
#include "terminal/prompt.h"

namespace kivo {

namespace {

constexpr const char* k_cancel_item = "<- Cancel (Go Back)";

}  // namespace

std::string session_choice_text(const ArchiveSession& session) {
    return "Session " + std::to_string(session.id) + "  " + display_time(session.timestamp) + "  " +
           human_count(static_cast<uint64_t>(session.file_count)) + " files  " +
           human_bytes(static_cast<uint64_t>(session.total_size));
}

Result<std::optional<ArchiveSession>> choose_session_to_restore(Catalog& catalog,
                                                                const ArchiveSession& latest,
                                                                Prompter& prompts) {
    return choose_session(catalog, latest, "Select session to restore (newest first)", prompts);
}

Result<std::optional<ArchiveSession>> choose_session(Catalog& catalog, const ArchiveSession& latest,
                                                     const std::string& prompt, Prompter& prompts) {
    Result<std::vector<ArchiveSession>> sessions = list_archive_sessions(catalog, latest.repo_id);
    // A listing error is dropped here, not returned: `latest` stands in for it, as it does for an
    // empty or single-entry list.
    if (!sessions || sessions->size() < 2) {
        return std::optional<ArchiveSession>(latest);
    }
    std::vector<std::string> items;
    for (const ArchiveSession& session : *sessions) {
        items.push_back(session_choice_text(session));
    }
    items.emplace_back(k_cancel_item);
    // Cancel comes last so that item and session indexes agree: three sessions take 0 to 2, and
    // cancel is 3.
    const size_t cancel = items.size() - 1;
    flush_output();
    Result<size_t> chosen = prompts.select(prompt, items, std::nullopt);
    KIVO_TRY(chosen);
    if (*chosen == cancel) {
        return std::optional<ArchiveSession>();
    }
    return std::optional<ArchiveSession>((*sessions)[*chosen]);
}

}  // namespace kivo
