/*
 * Rebuilds saved git working trees under a destination folder by driving the git command line.
 * restore_git_state orders the trees by depth, decides for each whether it goes into a fresh
 * folder or an existing clone, and hands it to a TreeRestore. That object first needs a repository
 * and a scratch folder; then the remotes and the bundle bring commits in, refs and HEAD are
 * pointed at them, and patches and stashes go on top. Later steps rely on objects fetched by
 * earlier ones, so their order matters. Failures within a tree become notes in its result, while a
 * refusal of the top tree ends the whole restore.
 */
#include "archive/git_state_restore.h"

#include <algorithm>
#include <set>

#include "platform/dir_list.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"

namespace kivo {

namespace fs = std::filesystem;

namespace {

// A folder that cannot be listed counts as not empty, so destination_kind then asks for a matching
// clone instead of treating it as free.
bool is_empty_folder(const fs::path& folder) {
    Result<std::vector<FolderEntry>> entries = list_folder(folder);
    return entries && entries->empty();
}

Status refuse(const fs::path& destination, const std::string& why) {
    return error("Cannot restore the git state into '" + path_to_text(destination) + "': " + why);
}

// The folder as a working tree to work in: its top is the folder itself, it
// fetches from the recorded remote, and none of its tracked files changed.
Status check_existing_clone(const GitTreeState& tree, const fs::path& folder) {
    Result<std::string> top = run_git(folder, {"rev-parse", "--show-toplevel"});
    if (!top) {
        return refuse(folder, "it is not empty and not a git working tree");
    }
    Result<fs::path> here = canonical_path(folder);
    Result<fs::path> its_top = canonical_path(path_from_text(trim(*top)));
    // Git walks up to an enclosing repository, so /work/app/sub inside a clone at /work/app
    // reports /work/app as its top. Comparing the canonical forms refuses such a subfolder, where
    // the later reset would act on the outer repository. A path that cannot be resolved is refused
    // too.
    if (!here || !its_top || comparable_path_form(*here) != comparable_path_form(*its_top)) {
        return refuse(folder, "it is not empty and not the top of a git working tree");
    }
    std::optional<GitRemote> remote = clone_remote(tree);
    if (!remote) {
        return refuse(folder, "it is not empty, and the session's tree had no remote to match");
    }
    // The recorded remote name must exist here with the same URL text, apart from the newline git
    // prints. The same repository under another spelling, say with a trailing .git, is refused.
    Result<std::string> url =
        run_git(folder, {"config", "--get", "remote." + remote->name + ".url"});
    if (!url || trim(*url) != remote->url) {
        return refuse(folder, "it is not a clone of '" + remote->url + "'");
    }
    // set_head later runs a hard reset, which would discard edits to tracked files, staged or not.
    // One line of output, or a failing status, therefore refuses the folder; untracked files are
    // not counted.
    Result<std::string> changes =
        run_git(folder, {"status", "--porcelain", "--untracked-files=no"});
    if (!changes || !trim(*changes).empty()) {
        return refuse(folder, "its tracked files have changes of their own");
    }
    return {};
}

// Restores one tree; each tree gets an object of its own, whose m_done collects the outcome. The
// tree, the store and the password are held by reference and must outlive it.
class TreeRestore {
  public:
    TreeRestore(const GitTreeState& tree, const GitStateStore& store, fs::path folder,
                const std::optional<std::string>& password)
        : m_tree(tree), m_store(store), m_folder(std::move(folder)), m_password(password) {
        m_done.relative_text = tree.relative_text;
    }

    // `existing` is the answer of destination_kind: true skips the clone and works in the one
    // already there. Only a missing repository or scratch folder ends the run early. After other
    // failures the next steps still try, so stashes can come back even when HEAD does not.
    GitTreeRestore run(bool existing) {
        if (!existing && !make_repository()) {
            return m_done;
        }
        if (!make_scratch()) {
            return m_done;
        }
        add_remotes();
        fetch_bundle();
        set_refs();
        set_upstreams();
        // The patches need the files and index of HEAD as their base, so they are skipped when
        // set_head fails. An unborn branch counts as success.
        if (set_head()) {
            apply_patches();
        }
        store_stashes();
        // The temporary refs keep the bundle's commits reachable until branches, tags and stashes
        // refer to them, so they are dropped after the stashes are stored.
        drop_fetched_refs();
        (void)delete_tree(m_scratch);
        return m_done;
    }

  private:
    void note(std::string text) { m_done.notes.push_back(std::move(text)); }

    // Gives m_folder a repository: a clone when a remote is recorded and can be reached, else an
    // empty one from git init. A failed clone is only a note, since the bundle may still supply
    // commits.
    bool make_repository() {
        if (std::optional<GitRemote> remote = clone_remote(m_tree)) {
            // With --no-checkout no files of the remote's default branch are written; set_head
            // fills the folder later. Git starts in the parent because m_folder itself may not
            // exist yet.
            Result<std::string> cloned = run_git(
                m_folder.parent_path(), {"clone", "-q", "--no-checkout", "--origin", remote->name,
                                         remote->url, path_to_text(m_folder)});
            if (cloned) {
                m_done.cloned = true;
                return true;
            }
            note("the remote '" + remote->name + "' (" + remote->url + ") could not be cloned: " +
                 cloned.error() + "; what the bundle holds is restored");
            // A failed clone may leave part of a repository behind. The folder was absent or empty
            // when destination_kind looked, so what it holds now is taken to be the clone's and is
            // cleared before git init.
            if (!is_absent(m_folder) && !is_empty_folder(m_folder)) {
                (void)delete_tree(m_folder);
            }
        }
        if (Result<bool> made = make_folders(m_folder); !made) {
            note("the folder could not be made: " + made.error());
            return false;
        }
        if (Result<std::string> made = run_git(m_folder, {"init", "-q"}); !made) {
            note("git init failed: " + made.error());
            return false;
        }
        return true;
    }

    // The fetched patches and bundle wait inside the restored tree's own git
    // folder, never outside the destination.
    bool make_scratch() {
        // Git is asked for the folder because .git can be a file that points elsewhere, as in a
        // submodule or linked worktree, and no folder could be made below it then.
        Result<std::string> git_dir = run_git(m_folder, {"rev-parse", "--absolute-git-dir"});
        if (!git_dir) {
            note("git cannot read the restored tree: " + git_dir.error());
            return false;
        }
        m_scratch = path_from_text(trim(*git_dir)) / "kivo-restore";
        if (Result<bool> made = make_folders(m_scratch); !made) {
            note("a folder for the git state could not be made: " + made.error());
            return false;
        }
        return true;
    }

    // A name that already has a URL, such as the remote the clone just set up, is passed over,
    // because `git remote add` fails for a name in use.
    void add_remotes() {
        for (const GitRemote& remote : m_tree.remotes) {
            if (run_git(m_folder, {"config", "--get", "remote." + remote.name + ".url"})) {
                continue;
            }
            if (Result<std::string> added =
                    run_git(m_folder, {"remote", "add", remote.name, remote.url});
                !added) {
                note("the remote '" + remote.name + "' could not be added: " + added.error());
            }
        }
    }

    // Brings the bundle's commits in, under refs of our own that are dropped
    // at the end.
    void fetch_bundle() {
        if (m_tree.bundle.empty()) {
            return;
        }
        const fs::path file = m_scratch / path_from_text(unique_temp_name() + "bundle");
        if (Status fetched = m_store.fetch(m_tree.bundle, file, m_password); !fetched) {
            note("the bundle could not be read: " + fetched.error());
            return;
        }
        // The refspec maps refs/heads/main of the bundle to refs/kivo-restore/heads/main, so the
        // fetch moves no branch or tag of the repository itself. --no-tags stops git from adding
        // tags on the side.
        Result<std::string> fetched =
            run_git(m_folder, {"fetch", "-q", "--no-tags", "--no-write-fetch-head",
                               path_to_text(file), "+refs/*:refs/kivo-restore/*"});
        (void)remove_entry(file);
        if (!fetched) {
            note("the bundle could not be fetched: " + fetched.error());
        }
    }

    // Returns those of `objects` that the repository holds, asking one git process about all of
    // them through its input. If git fails the set is empty, and callers treat every object as
    // missing.
    std::set<std::string> present(const std::vector<std::string>& objects) {
        std::string input;
        for (const std::string& object : objects) {
            input += object + "\n";
        }
        std::set<std::string> there;
        Result<std::string> out =
            run_git(m_folder, {"cat-file", "--batch-check=%(objectname)"}, input);
        if (!out) {
            return there;
        }
        std::string_view rest = *out;
        while (!rest.empty()) {
            size_t end = rest.find('\n');
            std::string_view row = rest.substr(0, end);
            // An object that exists prints as its bare name, a missing one as its name, a space
            // and the word missing, so a space marks a row to leave out.
            if (row.find(' ') == std::string_view::npos) {
                there.insert(std::string(row));
            }
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
        return there;
    }

    // update-ref --stdin applies its input as one transaction, so a single ref with an absent
    // commit would stop them all. Such refs are noted and left out before the batch is sent.
    void set_refs() {
        std::vector<std::string> objects;
        for (const GitRef& ref : m_tree.refs) {
            objects.push_back(ref.object);
        }
        const std::set<std::string> there = present(objects);
        std::string updates;
        for (const GitRef& ref : m_tree.refs) {
            if (there.count(ref.object) == 0) {
                note("'" + ref.name + "' is not restored: its commit " + ref.object +
                     " is neither in the bundle nor on the remote");
                continue;
            }
            // The checked-out branch of a clone is set again with HEAD.
            updates += "update " + ref.name + " " + ref.object + "\n";
        }
        if (updates.empty()) {
            return;
        }
        if (Result<std::string> set = run_git(m_folder, {"update-ref", "--stdin"}, updates); !set) {
            note("the branches and tags could not be set: " + set.error());
        }
    }

    void set_upstreams() {
        for (const GitBranchUpstream& upstream : m_tree.upstreams) {
            const std::string key = "branch." + upstream.branch;
            // Written straight to the config because `git branch --set-upstream-to` wants the
            // remote-tracking branch to exist, which it may not when the remote could not be
            // reached.
            if (!run_git(m_folder, {"config", key + ".remote", upstream.remote}) ||
                !run_git(m_folder, {"config", key + ".merge", upstream.merge})) {
                note("the upstream of '" + upstream.branch + "' could not be set");
            }
        }
    }

    // Points HEAD at the recorded branch or commit and checks out its files. False tells run that
    // the folder does not hold the base the patches need.
    bool set_head() {
        if (!m_tree.branch.empty()) {
            // symbolic-ref accepts a branch that has no commit yet and leaves index and files
            // alone; the reset below brings them in line.
            if (Result<std::string> set =
                    run_git(m_folder, {"symbolic-ref", "HEAD", "refs/heads/" + m_tree.branch});
                !set) {
                note("HEAD could not be set to '" + m_tree.branch + "': " + set.error());
                return false;
            }
        }
        if (m_tree.head_commit.empty()) {
            return true;  // an unborn branch: nothing to check out
        }
        if (present({m_tree.head_commit}).empty()) {
            note("HEAD's commit " + m_tree.head_commit +
                 " is neither in the bundle nor on the remote: nothing is checked out");
            return false;
        }
        // A commit without a branch means a detached HEAD. --no-deref writes the commit into HEAD
        // itself; without it, a HEAD that still names a branch, as after a clone, would move that
        // branch instead.
        if (m_tree.branch.empty()) {
            if (!run_git(m_folder, {"update-ref", "--no-deref", "HEAD", m_tree.head_commit})) {
                note("HEAD could not be set to " + m_tree.head_commit);
                return false;
            }
        }
        if (Result<std::string> reset = run_git(m_folder, {"reset", "-q", "--hard"}); !reset) {
            note("the files of HEAD could not be checked out: " + reset.error());
            return false;
        }
        return true;
    }

    // With `to_index` git changes index and files together and requires them to agree on the
    // patched paths; otherwise only the files change. An empty id means there is no such patch.
    void apply_patch(const std::string& id, bool to_index, const char* what) {
        if (id.empty()) {
            return;
        }
        const fs::path file = m_scratch / path_from_text(unique_temp_name() + "patch");
        if (Status fetched = m_store.fetch(id, file, m_password); !fetched) {
            note(std::string("the ") + what + " could not be read: " + fetched.error());
            return;
        }
        // nowarn overrides a user's apply.whitespace setting, under which git could alter or
        // refuse lines with trailing blanks.
        std::vector<std::string> args = {"apply", "--binary", "--whitespace=nowarn"};
        if (to_index) {
            args.push_back("--index");
        }
        args.push_back(path_to_text(file));
        Result<std::string> applied = run_git(m_folder, args);
        (void)remove_entry(file);
        if (!applied) {
            note(std::string("the ") + what + " could not be applied: " + applied.error());
        }
    }

    // The staged edits go into the index and the files, then the unstaged
    // ones, which were made against that index, into the files alone.
    void apply_patches() {
        apply_patch(m_tree.staged_patch, true, "staged edits");
        apply_patch(m_tree.unstaged_patch, false, "unstaged edits");
    }

    void store_stashes() {
        // Each store pushes onto the top of the stash list, so the walk goes from the end: for a
        // recorded A, B, C, storing C, B, A leaves A on top again.
        for (auto stash = m_tree.stashes.rbegin(); stash != m_tree.stashes.rend(); ++stash) {
            if (present({stash->commit}).empty()) {
                note("a stash (" + stash->message + ") is not restored: its commit is missing");
                continue;
            }
            if (Result<std::string> stored =
                    run_git(m_folder, {"stash", "store", "-m", stash->message, stash->commit});
                !stored) {
                note("a stash (" + stash->message + ") could not be stored: " + stored.error());
            }
        }
    }

    void drop_fetched_refs() {
        // The format prints each temporary ref as a ready delete command, so the output can be fed
        // to update-ref unchanged. Refs left under the prefix by an interrupted run go as well.
        Result<std::string> refs =
            run_git(m_folder, {"for-each-ref", "--format=delete %(refname)", "refs/kivo-restore/"});
        if (refs && !refs->empty()) {
            (void)run_git(m_folder, {"update-ref", "--stdin"}, *refs);
        }
    }

    const GitTreeState& m_tree;
    const GitStateStore& m_store;
    const fs::path m_folder;
    // Set by make_scratch, which has to succeed before fetch_bundle or apply_patch build file
    // names in it.
    fs::path m_scratch;
    const std::optional<std::string>& m_password;
    GitTreeRestore m_done;
};

// Whether the tree goes into an existing clone (true) or a new one (false).
Result<bool> destination_kind(const GitTreeState& tree, const fs::path& folder) {
    // An empty folder counts as new because git clone and git init both accept one.
    if (is_absent(folder) || is_empty_folder(folder)) {
        return false;
    }
    KIVO_TRY(check_existing_clone(tree, folder));
    return true;
}

}  // namespace

// Makes the same decision as the restore and drops its true or false. restore_git_state decides
// again for itself, so the folder must still qualify by then.
Status check_git_destination(const GitTreeState& top, const fs::path& destination) {
    KIVO_TRY(destination_kind(top, destination));
    return {};
}

// Results come in the order of the restore, not that of `trees`; relative_text tells which tree an
// entry is for.
Result<std::vector<GitTreeRestore>> restore_git_state(const std::vector<GitTreeState>& trees,
                                                      const GitStateStore& store,
                                                      const fs::path& destination,
                                                      const std::optional<std::string>& password) {
    std::vector<GitTreeRestore> done;
    // Outer trees first: a nested tree's folder may come with its parent's files.
    std::vector<const GitTreeState*> order;
    for (const GitTreeState& tree : trees) {
        order.push_back(&tree);
    }
    // The key is the number of slashes plus one for a non-empty path: the top gives 0, 'lib' 1 and
    // 'lib/zip' 2. Without the added one, the top and 'lib' would tie. The stable sort keeps trees
    // of equal depth in their given order.
    std::stable_sort(order.begin(), order.end(), [](const GitTreeState* a, const GitTreeState* b) {
        return std::count(a->relative_text.begin(), a->relative_text.end(), '/') +
                   !a->relative_text.empty() <
               std::count(b->relative_text.begin(), b->relative_text.end(), '/') +
                   !b->relative_text.empty();
    });
    for (const GitTreeState* tree : order) {
        const fs::path folder = tree->relative_text.empty()
                                    ? destination
                                    : destination / path_from_text(tree->relative_text);
        // Decided inside the loop, because restoring an outer tree may have created or filled this
        // folder.
        Result<bool> existing = destination_kind(*tree, folder);
        if (!existing) {
            // The top sorts first, so its refusal returns before a tree is written. A refused
            // nested tree becomes an entry with one note, and the rest go on.
            if (tree->relative_text.empty()) {
                return std::move(existing).take_error();
            }
            GitTreeRestore refused;
            refused.relative_text = tree->relative_text;
            refused.notes.push_back(existing.error());
            done.push_back(std::move(refused));
            continue;
        }
        if (Result<bool> made = make_folders(folder.parent_path()); !made) {
            return std::move(made).take_error();
        }
        done.push_back(TreeRestore(*tree, store, folder, password).run(*existing));
    }
    return done;
}

}  // namespace kivo
