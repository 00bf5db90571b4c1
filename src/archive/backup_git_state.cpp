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

// Removes the capture's scratch folder whatever becomes of the run.
class ScratchFolder {
  public:
    explicit ScratchFolder(fs::path folder) : m_folder(std::move(folder)) {}
    ~ScratchFolder() { (void)delete_tree(m_folder); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return m_folder; }

  private:
    fs::path m_folder;
};

std::string tree_name(const std::string& source, const std::string& relative_text) {
    return relative_text.empty() ? source : source + "/" + relative_text;
}

}  // namespace

void BackupRun::keep_git_state() {
    if (m_git_trees.empty()) {
        return;
    }
    // What the previous session kept lets an unchanged bundle be reused.
    std::map<std::string, GitTreeState> previous;
    if (m_latest) {
        if (Result<std::optional<std::vector<GitTreeState>>> read =
                m_git_store.read_session(m_latest->id, m_password);
            read && *read) {
            for (GitTreeState& tree : **read) {
                previous.emplace(tree.relative_text, std::move(tree));
            }
        }
    }
    const fs::path scratch_path = m_git_store.folder() / path_from_text(unique_temp_name());
    if (Status made = make_private_folder(scratch_path); !made) {
        m_warn("Warning: The git state of '" + m_repository.path +
               "' was not kept: " + made.error());
        return;
    }
    ScratchFolder scratch(scratch_path);
    std::vector<GitTreeState> trees;
    for (const std::string& relative_text : m_git_trees) {
        auto before = previous.find(relative_text);
        Result<GitTreeState> captured = capture_git_state(
            relative_text.empty() ? m_source_root : m_source_root / path_from_text(relative_text),
            relative_text, scratch.path(), before == previous.end() ? nullptr : &before->second);
        if (!captured) {
            m_warn("Warning: The git state of '" + tree_name(m_repository.path, relative_text) +
                   "' was not kept: " + captured.error());
            continue;
        }
        for (const std::string& note : captured->notes) {
            m_warn("Warning: The git state of '" + tree_name(m_repository.path, relative_text) +
                   "' is not whole: " + note);
        }
        trees.push_back(std::move(captured).value());
    }
    if (Status stored = m_git_store.store_files(trees, scratch.path(), m_password); !stored) {
        m_warn("Warning: The git state of '" + m_repository.path +
               "' was not kept: " + stored.error());
        return;
    }
    m_git_state = std::move(trees);
}

void BackupRun::record_git_state() {
    if (m_git_state.empty()) {
        return;
    }
    const fs::path scratch_path = m_git_store.folder() / path_from_text(unique_temp_name());
    Status written = make_private_folder(scratch_path);
    if (written) {
        ScratchFolder scratch(scratch_path);
        written = m_git_store.write_session(m_session_id, m_git_state, scratch.path(), m_password);
    }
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
    if (m_repository.one_way_sync) {
        m_git_store.sweep({m_session_id});
    }
}

}  // namespace kivo
