// The git state steps of a backup run: what a fresh clone would not bring
// back of each working tree, kept beside the session's copies.
#include <map>

#include "archive/backup_run.h"
#include "platform/dir_list.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace kivo {

namespace fs = std::filesystem;

namespace {

// An empty relative text is the repository's own top folder, so it gets no trailing slash: source
// "src" with "lib/x" gives "src/lib/x", with "" just "src".
std::string tree_name(const std::string& source, const std::string& relative_text) {
    return relative_text.empty() ? source : source + "/" + relative_text;
}

}  // namespace

ScratchFolder::~ScratchFolder() {
    (void)delete_tree(m_folder);
}

// Needs m_git_trees filled by discovery. When there is no tree, or the scratch folder cannot be
// made, no task is started; m_git_capture then stays invalid and keep_git_state returns at once. A
// failure here costs a warning, not the run.
void BackupRun::start_git_capture() {
    if (m_git_trees.empty()) {
        return;
    }
    const fs::path scratch = m_git_store.folder() / path_from_text(unique_temp_name());
    if (Status made = make_private_folder(scratch); !made) {
        m_warn("Warning: The git state of '" + m_repository.path +
               "' was not kept: " + made.error());
        return;
    }
    // Owned before the thread starts, so the folder is deleted even if std::async throws.
    m_git_scratch = std::make_unique<ScratchFolder>(scratch);
    // Git is waited for while the workers hash and copy: the state costs the
    // run little more than the files do. The thread only reads the store and
    // writes into the scratch folder.
    m_git_capture = std::async(
        std::launch::async, [store = m_git_store, password = m_password, latest = m_latest,
                             trees = m_git_trees, root = m_source_root, scratch] {
            // Keyed by relative text so that each tree finds its own earlier state. It stays empty
            // when there is no latest session or its state cannot be read; every capture then gets
            // a null pointer.
            std::map<std::string, GitTreeState> previous;
            if (latest) {
                if (Result<std::optional<std::vector<GitTreeState>>> read =
                        store.read_session(latest->id, password);
                    read && *read) {
                    for (GitTreeState& tree : **read) {
                        // The pair builds its key first, so relative_text is copied before the
                        // tree is moved from.
                        previous.emplace(tree.relative_text, std::move(tree));
                    }
                }
            }
            // A capture that fails is stored as that tree's result and does not end the loop; the
            // warning waits for keep_git_state. The pointers into `previous` hold because the map
            // no longer changes here.
            std::vector<CapturedTree> captured;
            for (const std::string& relative_text : trees) {
                auto before = previous.find(relative_text);
                captured.push_back(
                    {relative_text,
                     capture_git_state(
                         relative_text.empty() ? root : root / path_from_text(relative_text),
                         relative_text, scratch,
                         before == previous.end() ? nullptr : &before->second)});
            }
            return captured;
        });
}

// Waits for the capture thread through get(), which also makes the future invalid, so a second
// call does nothing. Trees that failed are dropped with a warning and the others go on to the
// store.
void BackupRun::keep_git_state() {
    if (!m_git_capture.valid()) {
        return;
    }
    std::vector<GitTreeState> trees;
    for (CapturedTree& captured : m_git_capture.get()) {
        const std::string name = tree_name(m_repository.path, captured.relative_text);
        if (!captured.state) {
            m_warn("Warning: The git state of '" + name +
                   "' was not kept: " + captured.state.error());
            continue;
        }
        for (const std::string& note : captured.state->notes) {
            m_warn("Warning: The git state of '" + name + "' is not whole: " + note);
        }
        trees.push_back(std::move(captured.state).value());
    }
    if (Status stored = m_git_store.store_files(trees, m_git_scratch->path(), m_password);
        !stored) {
        m_warn("Warning: The git state of '" + m_repository.path +
               "' was not kept: " + stored.error());
        return;
    }
    // Set only once the files are stored: after a failure m_git_state stays empty and
    // record_git_state has nothing to write.
    m_git_state = std::move(trees);
}

// Needs m_session_id and the scratch folder, which must not be deleted before this call. A
// non-empty m_git_state implies that the folder was made.
void BackupRun::record_git_state() {
    if (m_git_state.empty()) {
        return;
    }
    Status written =
        m_git_store.write_session(m_session_id, m_git_state, m_git_scratch->path(), m_password);
    if (!written) {
        m_warn("Warning: The git state of '" + m_repository.path +
               "' was not kept: " + written.error());
        m_git_state.clear();
    }
}

void BackupRun::record_ignore_file() {
    if (m_ignore_content) {
        if (Status kept =
                m_git_store.write_ignore_file(m_session_id, *m_ignore_content, m_password);
            !kept) {
            m_warn("Warning: The .kivo.ignore of '" + m_repository.path +
                   "' was not kept with the session: " + kept.error());
        }
    }
    // Comes after this session's own writes, and names this session's id alone.
    if (m_repository.one_way_sync) {
        m_git_store.sweep({m_session_id});
    }
}

}  // namespace kivo
