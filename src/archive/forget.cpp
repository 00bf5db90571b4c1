#include "archive/forget.h"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "archive/archive_tree.h"
#include "archive/backup.h"
#include "archive/confined_copies.h"
#include "archive/copy_placement.h"
#include "archive/git_state_store.h"
#include "archive/placing_journal.h"
#include "archive/reuse_rule.h"
#include "db/catalog_ops.h"
#include "db/catalog_space.h"
#include "db/timestamp.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace kivo {

namespace {

using TextSet = std::unordered_set<std::string>;

// Two paths one file system may take for one file: on Windows letter case
// does not tell names apart, so a dropped "A.txt" never deletes a kept "a.txt".
std::string folded(std::string_view text) {
    std::string key(text);
    std::transform(key.begin(), key.end(), key.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return key;
}

bool is_strictly_below(const fs::path& path, const fs::path& base) {
    auto [base_end, path_end] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
    return base_end == base.end() && path_end != path.end();
}

// What the sessions name, gathered before any of them is dropped.
struct NamedCopies {
    // Per path the kept sessions name: the contents they record, the newest
    // kept session's first.
    std::unordered_map<std::string, std::vector<std::string>> kept;
    TextSet kept_folded;
    // The paths that only dropped sessions name, whose newest copies go.
    TextSet dropped;
};

Result<NamedCopies> gather_named(Catalog& catalog, const ForgetPlan& plan, bool encrypted) {
    NamedCopies named;
    for (const ForgetSession& entry : plan.sessions) {
        const bool keep = entry.verdict.keep;
        KIVO_TRY(visit_file_records(catalog, entry.session.id, [&](const FileRecord& record) {
            if (!keep) {
                named.dropped.insert(record.relative_path);
                return;
            }
            std::vector<std::string>& contents = named.kept[record.relative_path];
            if (std::find(contents.begin(), contents.end(), record.sha256_hash) == contents.end()) {
                contents.push_back(record.sha256_hash);
            }
        }));
    }
    for (const auto& [text, contents] : named.kept) {
        named.kept_folded.insert(folded(text));
        named.dropped.erase(text);
    }
    // A plain copy's name may stand for a kept path on a file system that
    // ignores case.
    if (!encrypted) {
        std::erase_if(named.dropped, [&](const std::string& text) {
            return named.kept_folded.count(folded(text)) != 0;
        });
    }
    return named;
}

Status drop_sessions(Catalog& catalog, const Repository& repository, const ForgetPlan& plan) {
    KIVO_TRY_ASSIGN(CatalogTransaction transaction, begin_transaction(catalog));
    for (const ForgetSession& entry : plan.sessions) {
        if (!entry.verdict.keep) {
            KIVO_TRY(delete_archive_session(catalog, repository.id, entry.session.id));
        }
    }
    return transaction.commit();
}

// The copy removals after the commit, each counted with the bytes it freed.
class CopySweep {
  public:
    CopySweep(const ArchiveLayout& layout, const ForgetHooks& hooks, ForgetResult& result)
        : m_layout(layout), m_hooks(hooks), m_result(result) {}

    // Deletes the regular file at `path`; anything else there is left.
    bool remove_file(const fs::path& path) {
        Result<std::optional<FileInfo>> info = copy_info(m_layout, path);
        if (!info || !info->has_value() || (*info)->kind != FileInfo::Kind::regular) {
            return false;
        }
        if (!remove_copy(m_layout, path)) {
            return false;
        }
        counted((*info)->size);
        return true;
    }

    // Puts the set-aside copy `version` in place of the regular file `target`.
    void replace_with(const fs::path& version, const fs::path& target) {
        Result<std::optional<FileInfo>> info = copy_info(m_layout, target);
        if (!info || !info->has_value() || (*info)->kind != FileInfo::Kind::regular) {
            return;
        }
        if (move_copy(m_layout, version, target)) {
            counted((*info)->size);
        }
    }

  private:
    void counted(uint64_t size) {
        ++m_result.removed_copies;
        m_result.freed_bytes += size;
        if (m_hooks.after_removal) {
            m_hooks.after_removal();
        }
    }

    const ArchiveLayout& m_layout;
    const ForgetHooks& m_hooks;
    ForgetResult& m_result;
};

bool is_lower_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The storage-name part of a set-aside copy's name ("{64 hex}.{64 hex}"), or
// empty for any other name (the journal, a file on its way in).
std::string_view version_owner(std::string_view name) {
    if (name.size() != 129 || name[64] != '.' || !is_lower_hex(name.substr(0, 64)) ||
        !is_lower_hex(name.substr(65))) {
        return {};
    }
    return name.substr(0, 64);
}

void sweep_copies(const ArchiveLayout& layout, const NamedCopies& named, const PathSet& in_doubt,
                  CopySweep& sweep) {
    TextSet wanted;
    for (const auto& [text, contents] : named.kept) {
        for (const std::string& content : contents) {
            if (std::optional<std::string> name = ArchiveLayout::version_name(text, content)) {
                wanted.insert(*name);
            }
        }
    }
    const NameSet present = list_kept_versions(layout);

    // Set-aside copies that no kept session names. Those a stopped run set
    // aside hold what a kept session records, so they are among the wanted.
    for (const std::string& name : present) {
        if (version_owner(name).empty() || wanted.count(name) != 0) {
            continue;
        }
        sweep.remove_file(layout.versions_folder() / path_from_text(name));
    }

    // A newest copy that no kept session relies on, since each of their
    // contents is set aside: the newest of those goes in its place.
    // (Not a structured binding: clang 14 lets no lambda capture one.)
    for (const auto& kept : named.kept) {
        const std::string& text = kept.first;
        const auto& contents = kept.second;
        if (in_doubt.count(text) != 0) {
            continue;
        }
        const bool all_set_aside =
            std::all_of(contents.begin(), contents.end(), [&](const std::string& content) {
                std::optional<std::string> name = ArchiveLayout::version_name(text, content);
                return name && present.count(*name) != 0;
            });
        std::optional<fs::path> copy = layout.copy_path(text);
        std::optional<fs::path> newest = layout.version_path(text, contents.front());
        if (all_set_aside && copy && newest && is_strictly_below(*copy, layout.folder()) &&
            !is_strictly_below(*copy, layout.versions_folder())) {
            sweep.replace_with(*newest, *copy);
        }
    }

    // Newest copies of paths that only dropped sessions named (also one a
    // stopped run put in place: no kept session names it either).
    for (const std::string& text : named.dropped) {
        std::optional<fs::path> copy = layout.copy_path(text);
        if (!copy || !is_strictly_below(*copy, layout.folder()) ||
            is_strictly_below(*copy, layout.versions_folder()) ||
            *copy == layout.versions_folder() || !sweep.remove_file(*copy) || layout.encrypted()) {
            continue;
        }
        for (fs::path folder = copy->parent_path();
             is_strictly_below(folder, layout.folder()) && is_effectively_empty(folder);
             folder = folder.parent_path()) {
            Result<std::optional<FileInfo>> info = copy_info(layout, folder);
            if (!info || !info->has_value() || (*info)->kind != FileInfo::Kind::directory) {
                break;
            }
            (void)remove_copy(layout, folder, true);
        }
    }
}

// A forget the catalog's journal found no room for, even once the copies only
// the dropped sessions named were deleted: how much must be freed first.
std::string short_of_room(Catalog& catalog, const std::string& cause, const ForgetResult& swept) {
    std::string text = "Failed to drop the sessions from the catalog: " + cause;
    if (Result<CatalogRoom> room = catalog_room(catalog); room && room->needed > room->available) {
        text += "; its journal needs up to " + std::to_string(room->needed) +
                " bytes beside it and the archive's disk has " + std::to_string(room->available) +
                " free: free " + std::to_string(room->needed - room->available) +
                " bytes there and forget again";
    }
    if (swept.removed_copies > 0) {
        text += " (" + std::to_string(swept.removed_copies) + " copies that only those sessions " +
                "named were deleted to make room: " + std::to_string(swept.freed_bytes) + " bytes)";
    }
    return text;
}

int digits(std::string_view text, size_t at, size_t count) {
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

size_t ForgetPlan::dropped() const {
    return static_cast<size_t>(std::count_if(
        sessions.begin(), sessions.end(), [](const ForgetSession& s) { return !s.verdict.keep; }));
}

std::optional<WallTime> wall_time_of(std::string_view timestamp) {
    // The form is checked whole first, so the fields below are digits.
    if (!catalog_timestamp_seconds(timestamp)) {
        return std::nullopt;
    }
    return WallTime{digits(timestamp, 0, 4), digits(timestamp, 5, 2), digits(timestamp, 8, 2),
                    digits(timestamp, 11, 2)};
}

Result<ForgetPlan> plan_forget(Catalog& catalog, const Repository& repository,
                               const KeepRules& rules) {
    KIVO_TRY_ASSIGN(std::vector<ArchiveSession> sessions,
                    list_archive_sessions(catalog, repository.id));
    std::vector<RetentionInput> inputs;
    inputs.reserve(sessions.size());
    for (const ArchiveSession& session : sessions) {
        inputs.push_back({session.id, wall_time_of(session.timestamp)});
    }
    std::vector<RetentionVerdict> verdicts = apply_retention(inputs, rules);
    ForgetPlan plan;
    plan.sessions.reserve(sessions.size());
    for (size_t i = 0; i < sessions.size(); ++i) {
        plan.sessions.push_back({std::move(sessions[i]), std::move(verdicts[i])});
    }
    return plan;
}

Result<ForgetResult> forget_sessions(const WritableArchive& archive, Catalog& catalog,
                                     const Repository& repository, const ForgetPlan& plan,
                                     const ForgetHooks& hooks) {
    KIVO_TRY_ASSIGN(const ArchiveLayout layout, archive.layout(repository));
    // What the dropped sessions name is known only while they are in the catalog.
    KIVO_TRY_ASSIGN(NamedCopies named, gather_named(catalog, plan, layout.encrypted()));
    // A journal that cannot be read leaves every path in doubt: no copy is touched.
    Result<PathSet> journal = read_placing_journal(layout);
    const bool sweep = journal.ok();
    const PathSet in_doubt = sweep ? std::move(journal.value()) : PathSet{};
    // The paths whose copies go are journaled first: after a stop, the next run
    // (or forget) deletes what no kept session names among them. Only space
    // depends on it, so a journal that cannot be written stops nothing.
    if (sweep && !named.dropped.empty()) {
        clear_foreign_folder_entry(layout.versions_folder());
        (void)make_copy_folder(layout, layout.versions_folder());
        const std::vector<std::string_view> going(named.dropped.begin(), named.dropped.end());
        (void)write_placing_journal(layout, in_doubt, going.size(),
                                    [&going](size_t i) { return going[i]; });
    }
    if (hooks.before_commit) {
        hooks.before_commit();
    }
    ForgetResult result;
    // What a stopped run or forget left in doubt, undone as the next run
    // would: the copies of paths no kept session names go with the others,
    // set-aside copies of what a kept session records go back in place.
    PathSet still;
    bool swept = false;
    auto sweep_all = [&] {
        swept = true;
        for (const std::string& text : in_doubt) {
            if (named.kept.count(text) != 0) {
                still.insert(text);
            } else if (!layout.encrypted() && named.kept_folded.count(folded(text)) != 0) {
                continue;
            } else {
                named.dropped.insert(text);
            }
        }
        if (!still.empty()) {
            undo_uncommitted_placing(layout, still, [&named](std::string_view text) {
                return std::optional<std::string>(named.kept.at(std::string(text)).front());
            });
        }
        CopySweep copies(layout, hooks, result);
        sweep_copies(layout, named, still, copies);
    };
    if (plan.dropped() > 0) {
        Status dropped = drop_sessions(catalog, repository, plan);
        if (!dropped && is_disk_full(dropped.error())) {
            // The catalog's journal needs room that only the copies can give,
            // and a full disk is when forget is wanted most: the copies that
            // no kept session names go first. Every kept session keeps its
            // copies; the dropped ones lose theirs before the catalog does.
            if (sweep) {
                sweep_all();
                dropped = drop_sessions(catalog, repository, plan);
            }
            if (!dropped) {
                return error(short_of_room(catalog, dropped.error(), result));
            }
        }
        if (!dropped) {
            // Nothing was dropped: the journal goes back to what it was.
            if (sweep && !named.dropped.empty()) {
                (void)(in_doubt.empty() ? clear_placing_journal(layout)
                                        : write_placing_journal(layout, in_doubt));
            }
            return std::move(dropped).take_error();
        }
        result.dropped_sessions = plan.dropped();
    }
    if (hooks.after_commit) {
        hooks.after_commit();
    }
    if (result.dropped_sessions > 0) {
        std::set<int64_t> kept;
        for (const ForgetSession& session : plan.sessions) {
            if (session.verdict.keep) {
                kept.insert(session.session.id);
            }
        }
        GitStateStore(archive.folder().git_state_folder(repository.name), repository.encrypt)
            .sweep(kept);
    }
    if (!sweep) {
        return result;
    }
    if (!swept) {
        sweep_all();
    }
    // Left in doubt for the next run: only the paths a kept session names.
    (void)(still.empty() ? clear_placing_journal(layout) : write_placing_journal(layout, still));
    (void)remove_entry(layout.versions_folder());  // only when empty
    // The copies' space is back first: rebuilding the catalog needs room too.
    if (result.dropped_sessions > 0) {
        give_back_free_pages(catalog);
    }
    return result;
}

}  // namespace kivo
