// What a fresh clone does not bring back of a git working tree: where HEAD
// stands, the local branches and tags with their upstreams, the remotes, the
// staged and unstaged edits of tracked files as binary patches, the stashes,
// and a bundle of every commit no remote-tracking ref holds. Git does all the
// work, started without a shell; nothing is written into the working tree or
// its .git (GIT_OPTIONAL_LOCKS=0 keeps git from refreshing the index).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"

namespace kivo {

struct GitRemote {
    std::string name;
    std::string url;
};

struct GitRef {
    std::string name;    // refs/heads/main, refs/tags/v1
    std::string object;  // what it points at (a tag object for an annotated tag)
};

struct GitBranchUpstream {
    std::string branch;  // main
    std::string remote;  // branch.main.remote
    std::string merge;   // branch.main.merge (refs/heads/main)
};

struct GitStash {
    std::string commit;
    std::string message;  // as `git stash list` shows it
};

// One working tree's state. The three file fields name files of the capture's
// scratch folder until they are stored, then the stored content's id; empty
// when there is nothing (no staged edit, no unpushed commit, ...).
struct GitTreeState {
    std::string relative_text;  // the tree's folder in the repository, '/' between; "" the top
    std::string head_commit;    // empty: an unborn branch
    std::string branch;         // empty: a detached HEAD
    std::vector<GitRemote> remotes;
    std::vector<GitRef> refs;  // local branches and tags
    std::vector<GitBranchUpstream> upstreams;
    std::vector<GitStash> stashes;  // newest first, as stash@{0}, stash@{1}, ...
    std::string staged_patch;       // git diff --cached --binary
    std::string unstaged_patch;     // git diff --binary
    std::string bundle;             // git bundle of what no remote holds
    // What the bundle was made of (its refs and what it leaves out); a tree
    // whose key is unchanged reuses the previous bundle without making one.
    std::string bundle_key;
    int64_t unpushed_commits = 0;     // on HEAD, reachable from no remote-tracking ref
    int64_t branches_not_pushed = 0;  // local branches without an upstream
    int64_t changed_files = 0;        // tracked files staged or changed
    // What could not be kept, one sentence each ("a merge is in progress: ...").
    std::vector<std::string> notes;
};

// The upstream of the branch HEAD is on, when it has one.
std::optional<GitBranchUpstream> head_upstream(const GitTreeState& state);

// The URL a restore clones from: the remote of HEAD's upstream, else
// "origin", else the first remote; none without remotes.
std::optional<GitRemote> clone_remote(const GitTreeState& state);

// Reads the state of the working tree at `tree` (the top of a working tree)
// and writes its patches and bundle into `scratch` (an existing folder that
// the caller owns), naming them in the result. `previous` is the tree's state
// in the previous session (its files already stored): when its bundle key is
// the same, the bundle is not made again and `bundle` stays the previous id.
// Errors: "git could not read the repository: {git's reason}" when git
// refuses the tree as a whole; what cannot be kept of a tree git can read is
// a note, not an error.
Result<GitTreeState> capture_git_state(const std::filesystem::path& tree,
                                       const std::string& relative_text,
                                       const std::filesystem::path& scratch,
                                       const GitTreeState* previous);

// Git in `folder` with git_state_process_options: its standard output, or
// the first line of git's complaint ("exit status N" when it says nothing).
// Error: also "Failed to execute git command: {e}" when git cannot start.
Result<std::string> run_git(const std::filesystem::path& folder,
                            const std::vector<std::string>& args, std::string input = {});

// The environment every git call of the git state runs with: no optional
// locks (the index is never refreshed), no pager, no prompt for credentials.
ProcessOptions git_state_process_options(const std::filesystem::path& folder);

}  // namespace kivo
