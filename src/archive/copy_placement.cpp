#include "archive/copy_placement.h"

#include <cstdint>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "archive/archive_tree.h"
#include "archive/confined_copies.h"
#include "archive/work_pool.h"
#include "platform/confined_folder.h"
#include "platform/dir_list.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/name_text.h"
#include "platform/text.h"

namespace kivo {

namespace {

struct PathHash {
    size_t operator()(const fs::path& path) const { return fs::hash_value(path); }
};

// The relative path text of `path` below the repository archive folder.
std::string text_below(const ArchiveLayout& layout, const fs::path& path) {
    fs::path relative = path.lexically_relative(layout.folder());
    relative.make_preferred();
    return name_text_of(relative);
}

// Takes the archived copy at `copy` out of the way: into the versions folder
// when `content` names what a kept session recorded for it and no copy of that
// content is kept yet, else it is deleted. A copy set aside earlier by a run
// that never committed already holds that content, so it is never replaced.
Status set_aside(const ArchiveLayout& layout, const fs::path& copy, std::string_view text,
                 const std::optional<std::string>& content) {
    if (content) {
        std::optional<fs::path> version = layout.version_path(text, *content);
        if (version && !copy_exists(layout, *version)) {
            return move_copy(layout, copy, *version);
        }
    }
    return remove_copy(layout, copy);
}

// What is in the way of a staged copy's target, and what to do about it.
struct TargetPlan {
    bool set_aside = false;
    std::optional<std::string> content;
};

class Placer {
  public:
    Placer(const ArchiveLayout& layout, const RecordedContent& recorded_content)
        : m_layout(layout), m_recorded(recorded_content) {
        m_ready.insert(layout.folder());
    }

    // Makes `folder` (below the repository archive folder) a real folder:
    // an older file copy in the way is set aside, a link is removed (never
    // followed), missing folders are made.
    Status prepare_folder(const fs::path& folder) {
        if (m_ready.count(folder) != 0) {
            return {};
        }
        if (folder.empty() || folder == folder.parent_path()) {
            return error("'" + path_to_text(folder) + "' is outside the repository archive folder");
        }
        if (Status parent = prepare_folder(folder.parent_path()); !parent) {
            return parent;
        }
        Result<std::optional<FileInfo>> found = copy_info(m_layout, folder);
        const std::optional<FileInfo> info = found ? *found : std::nullopt;
        if (info && info->kind == FileInfo::Kind::regular) {
            const std::string text = text_below(m_layout, folder);
            KIVO_TRY_ASSIGN(const std::optional<std::string> content, m_recorded(text));
            if (Status moved = set_aside(m_layout, folder, text, content); !moved) {
                return moved;
            }
        } else if (info && info->kind != FileInfo::Kind::directory) {
            (void)remove_copy(m_layout, folder);
        }
        if (!info || info->kind != FileInfo::Kind::directory) {
            // The parent is ready, so this makes the one folder.
            if (Status made = make_copy_folder(m_layout, folder); !made) {
                return made;
            }
        }
        m_ready.insert(folder);
        return {};
    }

    // Decides about the target itself: a regular older copy is set aside
    // when the copy is placed; a folder (the path was a folder before) has
    // its files set aside and goes now; anything else goes now.
    Result<TargetPlan> plan_target(const fs::path& target, std::string_view text) {
        TargetPlan plan;
        Result<std::optional<FileInfo>> found = target_info(target);
        if (!found || !found->has_value()) {
            return plan;
        }
        const std::optional<FileInfo>& info = *found;
        if (info->kind == FileInfo::Kind::regular) {
            plan.set_aside = true;
            KIVO_TRY_ASSIGN(plan.content, m_recorded(text));
            return plan;
        }
        if (info->kind == FileInfo::Kind::directory) {
            KIVO_TRY(set_aside_tree(target));
            return plan;
        }
        KIVO_TRY(remove_copy(m_layout, target));
        return plan;
    }

    // The topmost folder on the way to `folder` (itself included) that
    // nothing stands at yet while the folder above it is a real one of ours;
    // none when every folder on the way is there or something else is in the
    // way. Folders are asked about once.
    std::optional<fs::path> absent_top(const fs::path& folder) {
        if (m_ready.count(folder) != 0 || folder.empty() || folder == folder.parent_path()) {
            return std::nullopt;
        }
        if (auto known = m_absent.find(folder); known != m_absent.end()) {
            return known->second;
        }
        std::optional<fs::path> top = absent_top(folder.parent_path());
        if (!top) {
            auto place = open_copy_folder(m_layout, folder);
            Result<std::optional<FileInfo>> found =
                place ? place->first.entry_info(place->second)
                      : Result<std::optional<FileInfo>>(error(std::string()));
            if (found && !found->has_value()) {
                top = folder;
            }
        }
        m_absent.emplace(folder, top);
        return top;
    }

  private:
    // What is at `target`, as copy_info() tells, through the folder opened for
    // the copy before when it shares that folder (copies of one folder come
    // one after the other).
    Result<std::optional<FileInfo>> target_info(const fs::path& target) {
        if (m_info_parent != target.parent_path() || m_info_parent.empty()) {
            m_info_parent = target.parent_path();
            auto place = open_copy_folder(m_layout, target);
            m_info_folder.reset();
            if (place) {
                m_info_folder.emplace(std::move(place->first));
            }
        }
        if (!m_info_folder) {
            return std::optional<FileInfo>();
        }
        return m_info_folder->entry_info(path_to_raw_text(target.filename()));
    }

    Status set_aside_tree(const fs::path& folder) {
        auto files = list_files_below(folder);
        KIVO_TRY(files);
        for (const fs::path& file : *files) {
            const std::string text = text_below(m_layout, file);
            KIVO_TRY_ASSIGN(const std::optional<std::string> content, m_recorded(text));
            if (Status moved = set_aside(m_layout, file, text, content); !moved) {
                return moved;
            }
        }
        return remove_copy(m_layout, folder, true);
    }

    const ArchiveLayout& m_layout;
    const RecordedContent& m_recorded;
    std::unordered_set<fs::path, PathHash> m_ready;
    std::unordered_map<fs::path, std::optional<fs::path>, PathHash> m_absent;
    fs::path m_info_parent;
    std::optional<ConfinedFolder> m_info_folder;
};

// The folders one thread renames copies between, kept open for the copies
// that share them: opening each anew from the archive folder, component by
// component, took most of the placing of a first run of many small files.
struct OpenFolders {
    fs::path parent;                       // the copy name's folder they were opened for
    std::optional<ConfinedFolder> staged;  // that folder in the staging folder
    std::optional<ConfinedFolder> target;  // and in the repository archive folder
    bool versions_opened = false;
    std::optional<ConfinedFolder> versions;  // none when there is none of ours
};

// place_staged_copy() through the folders in `open`, opened again only for
// a copy of another folder. Errors as place_staged_copy's.
Status place_through(OpenFolders& open, const ArchiveLayout& layout, const fs::path& staging_folder,
                     const fs::path& name, const fs::path& target) {
    if (!open.staged || !open.target || open.parent != name.parent_path()) {
        open.staged.reset();
        open.target.reset();
        Result<ConfinedFolder> archive = ConfinedFolder::open_root(layout.folder().parent_path());
        KIVO_TRY(archive);
        Result<ConfinedFolder> staged =
            archive->open_existing(fs::path(staging_folder.filename()) / name.parent_path());
        KIVO_TRY(staged);
        auto place = open_copy_folder(layout, target);
        if (!place) {
            return error(not_an_archive_folder_text(target.parent_path()));
        }
        open.staged.emplace(std::move(staged).value());
        open.target.emplace(std::move(place->first));
        open.parent = name.parent_path();
    }
    const std::string file_name = path_to_raw_text(name.filename());
    return open.staged->move_to(file_name, *open.target, file_name);
}

// remove_copy() of a set-aside copy, through the versions folder opened once.
void remove_version(OpenFolders& open, const ArchiveLayout& layout, const fs::path& version) {
    if (!open.versions_opened) {
        open.versions_opened = true;
        if (auto place = open_copy_folder(layout, version)) {
            open.versions.emplace(std::move(place->first));
        }
    }
    if (open.versions) {
        (void)open.versions->remove_entry(path_to_raw_text(version.filename()), false);
    }
}

// The regular files at any depth below `folder`, or none when something else
// is there (a link, a device) or it cannot be listed.
std::optional<size_t> regular_files_below(const fs::path& folder) {
    Result<std::vector<FolderEntry>> entries = list_folder(folder);
    if (!entries) {
        return std::nullopt;
    }
    size_t count = 0;
    for (const FolderEntry& entry : *entries) {
        if (entry.kind == FolderEntry::Kind::regular) {
            ++count;
        } else if (entry.kind == FolderEntry::Kind::directory) {
            std::optional<size_t> below = regular_files_below(folder / entry.name);
            if (!below) {
                return std::nullopt;
            }
            count += *below;
        } else {
            return std::nullopt;
        }
    }
    return count;
}

// Moves whole staging folders into place where nothing stands at their
// targets yet (a first run, a new folder): one rename instead of one per copy,
// each taking the file system's rename lock. A folder moves only when it holds
// exactly this run's copies below it; one that cannot move is passed over, its
// copies then placed one by one. Gives, per copy, whether it was moved so.
std::vector<char> move_new_folders(const ArchiveLayout& layout, const fs::path& staging_folder,
                                   const std::vector<StagedCopy>& staged, Placer& placer) {
    std::vector<char> moved(staged.size(), 0);
    if (layout.encrypted()) {
        return moved;  // every encrypted copy sits in the root
    }
    // The topmost new folder of each copy (an index into `tops`, or none),
    // and how many copies each holds.
    constexpr uint32_t k_none = UINT32_MAX;
    std::vector<uint32_t> top_of(staged.size(), k_none);
    std::vector<fs::path> tops;
    std::vector<size_t> copies_in;
    std::unordered_map<fs::path, uint32_t, PathHash> index_of;
    fs::path last_parent;
    uint32_t last_top = k_none;
    for (size_t item = 0; item < staged.size(); ++item) {
        std::optional<fs::path> name = layout.copy_name(staged[item].relative_text);
        if (!name || !name->has_parent_path()) {
            continue;
        }
        if (item == 0 || name->parent_path() != last_parent) {
            last_parent = name->parent_path();
            last_top = k_none;
            if (std::optional<fs::path> top = placer.absent_top(layout.folder() / last_parent)) {
                auto [at, added] = index_of.emplace(*top, static_cast<uint32_t>(tops.size()));
                if (added) {
                    tops.push_back(*top);
                    copies_in.push_back(0);
                }
                last_top = at->second;
            }
        }
        if (last_top != k_none) {
            top_of[item] = last_top;
            ++copies_in[last_top];
        }
    }
    std::vector<char> top_moved(tops.size(), 0);
    for (size_t i = 0; i < tops.size(); ++i) {
        const fs::path name = tops[i].lexically_relative(layout.folder());
        top_moved[i] = regular_files_below(staging_folder / name) == copies_in[i] &&
                       place_staged_copy(layout, staging_folder, name, tops[i]).ok();
    }
    for (size_t item = 0; item < staged.size(); ++item) {
        moved[item] = top_of[item] != k_none && top_moved[top_of[item]] != 0;
    }
    return moved;
}

}  // namespace

Status place_staged_copies(const ArchiveLayout& layout, const fs::path& staging_folder,
                           const std::vector<StagedCopy>& staged,
                           const RecordedContent& recorded_content) {
    // Folders and changes of kind first, on this thread: two copies may share
    // a folder, and a folder that replaces a file must exist before either
    // copy moves into it.
    Placer placer(layout, recorded_content);
    // What a kept session recorded, only for the copies that replace an older
    // regular file: a first run of a million files keeps nothing per copy.
    std::unordered_map<size_t, std::optional<std::string>> replaced;
    const std::vector<char> moved_whole = move_new_folders(layout, staging_folder, staged, placer);
    for (size_t item = 0; item < staged.size(); ++item) {
        if (moved_whole[item]) {
            continue;
        }
        const StagedCopy& copy = staged[item];
        std::optional<fs::path> name = layout.copy_name(copy.relative_text);
        if (!name) {
            return error("Unsafe path in archive record: '" + std::string(copy.relative_text) +
                         "'");
        }
        const fs::path target = layout.folder() / *name;
        if (Status ready = placer.prepare_folder(target.parent_path()); !ready) {
            return ready;
        }
        Result<TargetPlan> plan = placer.plan_target(target, copy.relative_text);
        KIVO_TRY(plan);
        if (plan->set_aside) {
            replaced.emplace(item, std::move(plan->content));
        }
    }

    // Each target is its own: the renames can run side by side.
    const size_t workers = worker_count();
    std::vector<OpenFolders> open(workers);
    return for_each_in_order(staged.size(), workers, [&](size_t item, size_t worker) -> Status {
        const StagedCopy& copy = staged[item];
        const fs::path name = layout.copy_name(copy.relative_text).value_or(fs::path());
        const fs::path target = layout.folder() / name;
        const std::string sha256_hex = to_hex(*copy.digest);
        // An older copy of the same content (only its permission bits
        // changed) is simply replaced.
        const auto older = replaced.find(item);
        if (older != replaced.end() && older->second != sha256_hex) {
            Status moved = set_aside(layout, target, copy.relative_text, older->second);
            if (!moved) {
                return moved;
            }
        }
        if (moved_whole[item] == 0) {
            if (Status placed = place_through(open[worker], layout, staging_folder, name, target);
                !placed) {
                return placed;
            }
        }
        // The newest copy holds that content now: a set-aside one of the same
        // content would only shadow it (and its permission bits) in a restore.
        if (std::optional<fs::path> same = layout.version_path(copy.relative_text, sha256_hex)) {
            remove_version(open[worker], layout, *same);
        }
        return Status{};
    });
}

void undo_uncommitted_placing(const ArchiveLayout& layout,
                              const std::unordered_set<std::string>& journal_texts,
                              const RecordedContent& recorded_content) {
    Placer placer(layout, recorded_content);
    for (const std::string& text : journal_texts) {
        std::optional<fs::path> copy = layout.copy_path(text);
        if (!copy) {
            continue;
        }
        Result<std::optional<std::string>> recorded = recorded_content(text);
        if (!recorded) {
            continue;  // the catalog cannot tell: the path stays in doubt
        }
        const std::optional<std::string>& content = *recorded;
        if (!content) {
            (void)remove_copy(layout, *copy);
            continue;
        }
        std::optional<fs::path> version = layout.version_path(text, *content);
        if (!version) {
            continue;
        }
        Result<std::optional<FileInfo>> kept = copy_info(layout, *version);
        if (!kept || !kept->has_value() || (*kept)->kind != FileInfo::Kind::regular) {
            continue;  // the copy in place still holds that content
        }
        if (!placer.prepare_folder(copy->parent_path())) {
            continue;
        }
        Result<std::optional<FileInfo>> current = copy_info(layout, *copy);
        if (current && current->has_value() && (*current)->kind != FileInfo::Kind::regular) {
            if (!remove_copy(layout, *copy)) {
                continue;
            }
        }
        (void)move_copy(layout, *version, *copy);
    }
}

}  // namespace kivo
