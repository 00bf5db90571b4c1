/*
 * Words git states for people and writes them as JSON. Branch names, paths and notes come from the
 * repositories themselves, so the text forms pass them through printable, while the JSON form
 * hands the raw values to JsonWriter, which does its own escaping. An empty relative path stands
 * for the top tree and shows as '.' or as wording without a path.
 */
#include "main/git_state_report.h"

#include <iostream>

#include "main/failure_line.h"
#include "terminal/prompt_screen.h"

namespace kivo {

namespace {

std::string counted(int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string tree_label(const std::string& relative_text) {
    return relative_text.empty() ? std::string(".") : relative_text;
}

}  // namespace

// An unborn HEAD has a branch but no commit, so the missing commit is tested before the missing
// branch, which means detached. A detached tree with 2 changed files and 1 stash gives "detached
// at 3f2a9c1, 2 changed files, 1 stash".
std::string git_state_line(const GitTreeState& tree) {
    // Taking the first 7 characters of an empty commit yields an empty string and doesn't throw,
    // so this can stand ahead of the test for one.
    const std::string short_commit = tree.head_commit.substr(0, 7);
    std::string line;
    if (tree.head_commit.empty()) {
        line = "no commit yet on " + tree.branch;
    } else if (tree.branch.empty()) {
        line = "detached at " + short_commit;
    } else {
        line = tree.branch + " at " + short_commit;
    }
    if (tree.unpushed_commits > 0) {
        line += ", " + counted(tree.unpushed_commits, "unpushed commit", "unpushed commits");
    }
    if (tree.branches_not_pushed > 0) {
        line +=
            ", " + counted(tree.branches_not_pushed, "branch not pushed", "branches not pushed");
    }
    if (tree.changed_files > 0) {
        line += ", " + counted(tree.changed_files, "changed file", "changed files");
    }
    if (!tree.stashes.empty()) {
        line += ", " + counted(static_cast<int64_t>(tree.stashes.size()), "stash", "stashes");
    }
    return printable(line);
}

std::vector<std::string> git_state_summary_lines(const std::vector<GitTreeState>& trees) {
    std::vector<std::string> lines;
    for (const GitTreeState& tree : trees) {
        lines.push_back(tree.relative_text.empty()
                            ? "  Git state kept: " + git_state_line(tree)
                            : "  Git state of '" + printable(tree.relative_text) +
                                  "' kept: " + git_state_line(tree));
    }
    return lines;
}

std::string git_trees_line(const std::vector<std::string>& trees) {
    std::string line =
        "  Git state kept too: HEAD, branches, edits, stashes and unpushed commits of ";
    for (size_t i = 0; i < trees.size(); ++i) {
        if (i > 0) {
            // Only the last name is joined by "and": the trees "", "a" and "b" give "'.', 'a' and
            // 'b'". The list needs at least one tree, or the sentence would stop after "of".
            line += i + 1 == trees.size() ? " and " : ", ";
        }
        line += "'" + printable(tree_label(trees[i])) + "'";
    }
    return line;
}

// The caller must have an object open, and it stays open afterwards for further members.
void git_state_members(JsonWriter& json, const std::vector<GitTreeState>& trees) {
    json.key("git").begin_array();
    for (const GitTreeState& tree : trees) {
        json.begin_object().member("path", tree.relative_text).key("head");
        // Null, not an empty string, marks a HEAD without a commit, so a reader can't mistake it
        // for a value.
        tree.head_commit.empty() ? json.null() : json.value(tree.head_commit);
        json.key("branch");
        tree.branch.empty() ? json.null() : json.value(tree.branch);
        json.member("unpushed_commits", tree.unpushed_commits)
            .member("branches_not_pushed", tree.branches_not_pushed)
            .member("changed_files", tree.changed_files)
            .member("stashes", static_cast<int64_t>(tree.stashes.size()))
            .end_object();
    }
    json.end_array();
}

// Works in two passes so that the results on standard output are flushed before the first warning
// goes to standard error. On a terminal showing both streams, the warnings then follow the whole
// list instead of mixing with it.
size_t print_git_restore(const std::vector<GitTreeRestore>& trees) {
    size_t notes = 0;
    for (const GitTreeRestore& tree : trees) {
        std::cout << "Git: '" << printable(tree_label(tree.relative_text)) << "' "
                  << (tree.cloned ? "cloned and brought back" : "brought back") << '\n';
    }
    flush_output();
    for (const GitTreeRestore& tree : trees) {
        for (const std::string& note : tree.notes) {
            std::cerr << "Warning: Git state of '" << printable(tree_label(tree.relative_text))
                      << "': " << printable(note) << '\n';
            ++notes;
        }
    }
    return notes;
}

}  // namespace kivo
