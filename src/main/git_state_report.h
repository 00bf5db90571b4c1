// The words for a git state: the one line status, a run and ls give for a
// working tree, and what a restore --git did.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "archive/git_state.h"
#include "archive/git_state_restore.h"
#include "main/json_writer.h"

namespace kivo {

// "main at 3f2a9c1, 2 unpushed commits, 1 branch not pushed, 3 changed files,
// 1 stash" (counts of zero left out; "detached at ..." and "no commit yet on
// main" for the other HEADs).
std::string git_state_line(const GitTreeState& tree);

// The run summary's lines, one per working tree: "  Git state kept: ..." and,
// for a nested tree, "  Git state of 'sub' kept: ...".
std::vector<std::string> git_state_summary_lines(const std::vector<GitTreeState>& trees);

// "  Git state kept too: HEAD, branches, edits, stashes and unpushed commits of
// '.' and 'vendor/sub'": what a dry run says a run would keep of its trees.
std::string git_trees_line(const std::vector<std::string>& trees);

// The trees as a JSON array member "git" of the object being written: each
// tree's path ("" the top), head (null when unborn), branch (null when
// detached), and its counts.
void git_state_members(JsonWriter& json, const std::vector<GitTreeState>& trees);

// Prints what a restore --git did: a line per working tree on stdout, a
// "Warning: ..." line per note on stderr. Returns the number of notes.
size_t print_git_restore(const std::vector<GitTreeRestore>& trees);

}  // namespace kivo
