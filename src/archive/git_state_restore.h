// Bringing a session's git state back: each working tree cloned from its
// recorded remote (or made anew when there is none, or it cannot be reached),
// the bundle fetched, HEAD, every local branch with its upstream and every tag
// set, the staged edits applied to the index and the unstaged ones to the
// files, the stashes made again in their order. The local-only files are the
// restore's own work, after this.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/git_state.h"
#include "archive/git_state_store.h"
#include "platform/result.h"

namespace kivo {

// What became of one working tree; `notes` say what could not be brought back.
struct GitTreeRestore {
    std::string relative_text;  // "" the top
    bool cloned = false;        // from its remote; else made anew or worked in
    std::vector<std::string> notes;
};

// Whether `destination` may take the top tree's state: absent or empty, or a
// clone of the recorded remote with no changes of its own. Error, before
// anything is written: "Cannot restore the git state into '{dir}': {why}".
Status check_git_destination(const GitTreeState& top, const std::filesystem::path& destination);

// Restores every tree below `destination` (each checked as the top is; one
// that is refused is a note), the top first. What is fetched from the store
// waits inside each restored tree's git folder. Error: the top tree's refusal.
Result<std::vector<GitTreeRestore>> restore_git_state(const std::vector<GitTreeState>& trees,
                                                      const GitStateStore& store,
                                                      const std::filesystem::path& destination,
                                                      const std::optional<std::string>& password);

}  // namespace kivo
