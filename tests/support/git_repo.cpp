/*
 * Runs the real git program in a test folder; the init and commit helpers go through git() and so
 * share its settings and failure check.
 */
#include "support/git_repo.h"

#include <gtest/gtest.h>

#include "support/run_program.h"

namespace kivo::test {

std::string git(const std::filesystem::path& folder, const std::vector<std::string>& args) {
    // The -c settings must come before the subcommand, which is the first of `args`.
    std::vector<std::string> argv{"git", "-c", "init.defaultBranch=main", "-c",
                                  "commit.gpgsign=false"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramOptions options;
    options.cwd = folder;
    // System and user configuration are shut out, so a developer's own settings cannot change a
    // result.
    options.env = {
        {"GIT_AUTHOR_NAME", "Kivo Test"},    {"GIT_AUTHOR_EMAIL", "test@example.invalid"},
        {"GIT_COMMITTER_NAME", "Kivo Test"}, {"GIT_COMMITTER_EMAIL", "test@example.invalid"},
        {"GIT_CONFIG_NOSYSTEM", "1"},        {"GIT_CONFIG_GLOBAL", "/dev/null"}};
    ProgramResult result = run_program(argv, options);
    EXPECT_EQ(result.exit_code, 0) << "git failed: " << result.err;
    return result.out;
}

void git_init(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    git(folder, {"init", "-q"});
}

void git_commit(const std::filesystem::path& folder, const std::vector<std::string>& paths,
                const std::string& message) {
    // The "--" makes a path that starts with '-' a path, not an option.
    std::vector<std::string> add{"add", "--"};
    add.insert(add.end(), paths.begin(), paths.end());
    git(folder, add);
    git(folder, {"commit", "-q", "-m", message});
}

}  // namespace kivo::test
