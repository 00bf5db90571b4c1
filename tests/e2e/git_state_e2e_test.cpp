// A fresh clone plus `kivo restore --git` is the whole working tree again:
// real repositories with a bare origin in a temporary folder, backed up by the
// real binary, the tree deleted, and every piece of git's state compared.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/catalog_file.h"
#include "support/git_repo.h"
#include "support/kivo_home.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::git;

// Passed on the command line for repositories configured with encryption, and left out for plain
// ones.
constexpr const char* k_password = "git-state-password";

// Git's answer and exit status, whatever they are.
std::string git_answer(const fs::path& tree, const std::vector<std::string>& args) {
    // Turns a failure into part of the answer instead of a test failure. Asking for the branch of
    // a detached HEAD gives "(exit 1)", which can be compared between two trees like any other
    // text.
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    test::ProgramOptions options;
    options.cwd = tree;
    test::ProgramResult result = test::run_program(argv, options);
    return result.out + "(exit " + std::to_string(result.exit_code) + ")";
}

// What git says of a tree, piece by piece, for comparing two trees.
std::map<std::string, std::string> git_view(const fs::path& tree) {
    // Collects the answers under readable keys, so that a failed comparison shows which piece of
    // state differs. The tree needs at least one commit, because HEAD cannot be resolved on an
    // unborn branch.
    std::map<std::string, std::string> view;
    view["HEAD"] = git(tree, {"rev-parse", "HEAD"});
    // Goes through git_answer because a detached HEAD makes this command fail, and that is a valid
    // state to compare.
    view["branch"] = git_answer(tree, {"symbolic-ref", "-q", "--short", "HEAD"});
    // --branch adds the upstream and the ahead and behind counts. Untracked files are left out
    // here; files_of compares those by content.
    view["status"] = git(tree, {"status", "--porcelain=v2", "--branch", "--untracked-files=no"});
    // With --binary the patch carries the contents of image.bin. Without it git would merely say
    // that the binary files differ.
    view["staged"] = git(tree, {"diff", "--cached", "--binary"});
    view["unstaged"] = git(tree, {"diff", "--binary"});
    // For an annotated tag the object name is that of the tag object, so a tag made again with the
    // same target but another date would be noticed.
    view["refs"] = git(tree, {"for-each-ref", "--format=%(objectname) %(refname) %(upstream)",
                              "refs/heads", "refs/tags"});
    view["stashes"] = git(tree, {"stash", "list", "--format=%H %gs"});
    std::string stash_patches;
    const size_t stashes = test::lines_of(view["stashes"]).size();
    // One line per stash gives the count, and stash@{0} is the newest. A tree without stashes
    // skips the loop and leaves the text empty.
    for (size_t i = 0; i < stashes; ++i) {
        stash_patches +=
            git(tree, {"stash", "show", "-p", "--binary", "stash@{" + std::to_string(i) + "}"});
    }
    view["stash patches"] = stash_patches;
    return view;
}

// Every file of the tree but git's own folder and Kivo's ignore file.
std::map<std::string, std::string> files_of(const fs::path& tree) {
    std::map<std::string, std::string> files = test::tree_bytes(tree);
    std::erase_if(files, [](const auto& entry) {
        // The slash matters: a plain ".git" prefix would also drop .gitignore, which has to be
        // compared. The .git of a nested tree is not filtered, since its path begins with the
        // outer folder's name.
        return entry.first == ".git" || entry.first.starts_with(".git/") ||
               entry.first == ".kivo.ignore";
    });
    return files;
}

// Fixture for one working tree `work`. A test builds the tree, calls configure and then run_ok,
// notes git_view before deleting or changing the tree, and compares that with the folder
// restore_git fills.
class GitStateTest : public test::KivoHomeTest {
  protected:
    fs::path origin() const { return m_temp / "origin.git"; }
    fs::path work() const { return m_temp / "work"; }

    // Has to come before the first run and also decides what with_password does, so the
    // configuration and the command lines agree on encryption.
    void configure(bool encrypt, bool one_way) {
        test::write_text(config_file(),
                         test::config_head(archive()) +
                             test::repository_table("work", work(), encrypt, one_way));
        m_encrypt = encrypt;
    }

    // Takes the arguments by value and returns the extended copy, so a caller's list can be used
    // again unchanged.
    std::vector<std::string> with_password(std::vector<std::string> args) const {
        if (m_encrypt) {
            args.insert(args.end(), {"--password", k_password});
        }
        return args;
    }

    void run_ok() {
        test::ProgramResult ran = kivo(with_password({"run"}));
        ASSERT_EQ(ran.exit_code, 0) << ran.out << ran.err;
        m_last_run = ran;
    }

    // Restores the newest session unless `more` names another, for instance with --archive-id. The
    // result is returned unchecked because several tests expect a refusal.
    test::ProgramResult restore_git(const fs::path& dest, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"restore", "--repo",      "work",
                                         "--dest",  dest.string(), "--git"};
        args.insert(args.end(), more.begin(), more.end());
        return kivo(with_password(args));
    }

    // A clone of origin with everything a fresh clone does not bring back.
    void make_busy_tree() {
        // The steps build on each other. Pushing has to come before the later commits so that
        // those count as unpushed, and the stash before the staged edits, which it would otherwise
        // swallow.
        git(m_temp.path(), {"init", "-q", "--bare", origin().string()});
        test::git_init(work());
        git(work(), {"remote", "add", "origin", origin().string()});
        test::write_text(work() / "a.txt", "one\n");
        test::write_text(work() / "gone.txt", "to be deleted\n");
        test::write_text(work() / "old-name.txt", "renamed\n");
        test::write_text(work() / "script.sh", "echo hi\n");
        // The length is given because the literal begins with a zero byte. Built from the bare
        // pointer, the string would end there and the file would be empty.
        test::write_text(work() / "image.bin", std::string("\x00\x01\x02 binary\xff", 12));
        test::write_text(work() / ".gitignore", "*.log\n");
        test::git_commit(work(), {"."}, "pushed");
        // -u records origin/main as the upstream of main; the count of unpushed commits is taken
        // against a remote branch, and this push is what creates it.
        git(work(), {"push", "-q", "-u", "origin", "main"});
        // Two commits not pushed, a tag, and a branch never pushed.
        test::write_text(work() / "a.txt", "one\ntwo\n");
        test::git_commit(work(), {"a.txt"}, "unpushed 1");
        test::write_text(work() / "b.txt", "bee\n");
        test::git_commit(work(), {"b.txt"}, "unpushed 2");
        git(work(), {"tag", "-a", "v1", "-m", "tag one"});
        // Starts from main with both unpushed commits and adds one of its own. It has no
        // counterpart on origin, so a clone alone would not bring it.
        git(work(), {"checkout", "-q", "-b", "local-only"});
        test::write_text(work() / "feature.txt", "feature\n");
        test::git_commit(work(), {"feature.txt"}, "local branch");
        // The edits below belong on main. feature.txt leaves the tree here and survives in the
        // branch's commit alone.
        git(work(), {"checkout", "-q", "main"});
        // A stash, then staged and unstaged edits of every kind.
        test::write_text(work() / "a.txt", "one\ntwo\nstashed\n");
        // Puts a.txt back to its committed text, so the third line exists in the stash only and
        // the later edit of the same file starts from "one, two".
        git(work(), {"stash", "push", "-q", "-m", "half done"});
        test::write_text(work() / "staged-new.txt", "staged\n");
        git(work(), {"add", "staged-new.txt"});
        git(work(), {"mv", "old-name.txt", "new-name.txt"});
        git(work(), {"rm", "-q", "gone.txt"});
        test::write_text(work() / "image.bin", std::string("\x00\x09 changed binary\xfe", 18));
        // Changes the mode in the index and not on disk, so script.sh counts as changed although
        // its contents are the same.
        git(work(), {"update-index", "--chmod=+x", "script.sh"});
        test::write_text(work() / "a.txt", "one\ntwo\nunstaged\n");
        // Deleted without telling git, so this is an unstaged deletion, in contrast to gone.txt,
        // whose deletion is staged.
        fs::remove(work() / "b.txt");
        // Local-only files: untracked and ignored.
        test::write_text(work() / ".env", "SECRET=1\n");
        test::write_text(work() / "debug.log", "ignored\n");
    }

    bool m_encrypt = false;
    test::ProgramResult m_last_run;
};

// One combination of settings for the tests that run in each mode. `name` becomes part of the
// test's name, so it may hold letters, digits and underscores only.
struct Mode {
    const char* name;
    bool encrypt;
    bool one_way;
};

// Joins the fixture with googletest's parameter interface, so GetParam works next to the helpers.
// Tests that need a single mode use GitStateTest directly.
class GitStateModes : public GitStateTest, public ::testing::WithParamInterface<Mode> {};

// The central case: what a clone of origin lacks has to come from the archive, and the restored
// tree must give the same answers as the lost one in each of the four modes.
TEST_P(GitStateModes, ACloneAndARestoreGiveTheWholeWorkingTreeBack) {
    make_busy_tree();
    configure(GetParam().encrypt, GetParam().one_way);
    ASSERT_NO_FATAL_FAILURE(run_ok());
    const std::map<std::string, std::string> before = git_view(work());
    const std::map<std::string, std::string> files = files_of(work());
    // Both views were taken before this point. The restore goes to a different folder, so nothing
    // from the old tree can help it.
    fs::remove_all(work());

    const fs::path restored = m_temp / "restored";
    test::ProgramResult back = restore_git(restored);
    ASSERT_EQ(back.exit_code, 0) << back.out << back.err;
    EXPECT_EQ(back.err, "");
    EXPECT_EQ(git_view(restored), before);
    // Includes .env and debug.log, which are untracked or ignored and can therefore come from the
    // archived files alone.
    EXPECT_EQ(files_of(restored), files);
    // The new tree must point at the real remote and not at a bundle or a folder in the archive,
    // or a later push would go to the wrong place.
    EXPECT_EQ(git(restored, {"remote", "get-url", "origin"}), origin().string() + "\n");
}

// Crosses both settings, which gives four variants. They apply to each TEST_P of GitStateModes,
// including the off-site one further down.
INSTANTIATE_TEST_SUITE_P(Kinds, GitStateModes,
                         ::testing::Values(Mode{"PlainOneWay", false, true},
                                           Mode{"PlainSnapshot", false, false},
                                           Mode{"EncryptedOneWay", true, true},
                                           Mode{"EncryptedSnapshot", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Needs a snapshot repository, because a one-way one keeps just its newest session. The second run
// records a tree with the edits committed and the stash dropped, and the first session must still
// give the earlier state.
TEST_F(GitStateTest, AnOlderSessionGivesThatSessionsState) {
    make_busy_tree();
    configure(false, false);
    ASSERT_NO_FATAL_FAILURE(run_ok());
    const std::map<std::string, std::string> first = git_view(work());
    git(work(), {"add", "-A"});
    git(work(), {"commit", "-q", "-m", "later"});
    git(work(), {"stash", "drop", "-q"});
    ASSERT_NO_FATAL_FAILURE(run_ok());

    const fs::path restored = m_temp / "restored";
    // The catalog starts empty in each test, so the first run has id 1. The dropped stash has to
    // come out of the archive, since neither origin nor the current tree lists it any more.
    test::ProgramResult back = restore_git(restored, {"--archive-id", "1"});
    ASSERT_EQ(back.exit_code, 0) << back.out << back.err;
    EXPECT_EQ(git_view(restored), first);
}

// With no remote there is nothing to clone, so both branches and their history have to come out of
// the archive itself. The uncommitted edit of a.txt on the topic branch is checked through the
// unstaged patch.
TEST_F(GitStateTest, ATreeWithoutARemoteComesBackFromItsBundle) {
    test::git_init(work());
    test::write_text(work() / "a.txt", "a\n");
    test::git_commit(work(), {"a.txt"}, "first");
    git(work(), {"checkout", "-q", "-b", "topic"});
    test::write_text(work() / "t.txt", "t\n");
    test::git_commit(work(), {"t.txt"}, "topic");
    test::write_text(work() / "a.txt", "a\nedited\n");
    configure(false, true);
    ASSERT_NO_FATAL_FAILURE(run_ok());
    const std::map<std::string, std::string> before = git_view(work());
    fs::remove_all(work());

    const fs::path restored = m_temp / "restored";
    test::ProgramResult back = restore_git(restored);
    ASSERT_EQ(back.exit_code, 0) << back.out << back.err;
    EXPECT_EQ(git_view(restored), before);
}

TEST_F(GitStateTest, ANestedWorkingTreeAndADetachedHeadComeBackInTheirPlaces) {
    make_busy_tree();
    // A repository inside the working tree, with its own history and no remote. For the outer tree
    // it is just an untracked folder, so its state has to be kept separately.
    const fs::path sub = work() / "vendor" / "sub";
    test::git_init(sub);
    test::write_text(sub / "s.txt", "s\n");
    test::git_commit(sub, {"s.txt"}, "sub first");
    test::write_text(sub / "s.txt", "s\nsecond\n");
    test::git_commit(sub, {"s.txt"}, "sub second");
    // HEAD goes back to the first commit while the branch still points at the second. A restore
    // that checked out the branch would give the wrong HEAD and the wrong base for the local edit.
    git(sub, {"checkout", "-q", "--detach", "HEAD~1"});
    test::write_text(sub / "s.txt", "s\nlocal edit\n");
    configure(false, true);
    ASSERT_NO_FATAL_FAILURE(run_ok());
    const std::string status = kivo({"status"}).out;
    EXPECT_NE(status.find("  Git (vendor/sub): detached at "), std::string::npos) << status;
    const std::map<std::string, std::string> top = git_view(work());
    std::map<std::string, std::string> nested = git_view(sub);
    fs::remove_all(work());

    const fs::path restored = m_temp / "restored";
    test::ProgramResult back = restore_git(restored);
    ASSERT_EQ(back.exit_code, 0) << back.out << back.err;
    EXPECT_EQ(git_view(restored), top);
    // Here the branch entry is the failed answer of symbolic-ref, so the comparison also proves
    // that HEAD came back detached and not on a branch.
    EXPECT_EQ(git_view(restored / "vendor" / "sub"), nested);
}

TEST_F(GitStateTest, AMergeInProgressIsNamedAndItsFilesComeBack) {
    make_busy_tree();
    // Throws away the staged and unstaged edits of the busy tree, which would get in the way of
    // the checkouts and the merge below.
    git(work(), {"reset", "-q", "--hard"});
    git(work(), {"checkout", "-q", "-b", "other"});
    test::write_text(work() / "a.txt", "other side\n");
    test::git_commit(work(), {"a.txt"}, "other");
    git(work(), {"checkout", "-q", "main"});
    test::write_text(work() / "a.txt", "main side\n");
    test::git_commit(work(), {"a.txt"}, "main");
    // Both branches rewrote a.txt from the same base, so git stops with exit status 1. git_answer
    // is needed because this failure is the wanted outcome.
    EXPECT_NE(
        git_answer(work(), {"-c", "user.name=t", "-c", "user.email=t@t", "merge", "-q", "other"})
            .find("(exit 1)"),
        std::string::npos)
        << "the merge was meant to conflict";
    configure(false, true);
    // A merge in progress does not fail the backup: the exit code is 0, and what cannot be kept is
    // named in warnings on standard error.
    test::ProgramResult ran = kivo({"run"});
    ASSERT_EQ(ran.exit_code, 0) << ran.out << ran.err;
    EXPECT_NE(ran.err.find("a merge is in progress"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("it has unmerged files"), std::string::npos) << ran.err;
    // The text with git's conflict markers in it. After the restore this file and HEAD are
    // compared, and no claim is made about the merge state in the index.
    const std::string conflicted = test::read_text(work() / "a.txt");
    const std::string head = git(work(), {"rev-parse", "HEAD"});
    fs::remove_all(work());

    const fs::path restored = m_temp / "restored";
    test::ProgramResult back = restore_git(restored);
    ASSERT_EQ(back.exit_code, 0) << back.out << back.err;
    EXPECT_EQ(git(restored, {"rev-parse", "HEAD"}), head);
    EXPECT_EQ(test::read_text(restored / "a.txt"), conflicted);
}

TEST_F(GitStateTest, AnUnchangedRerunStoresNoNewGitStateBytes) {
    make_busy_tree();
    configure(true, false);
    ASSERT_NO_FATAL_FAILURE(run_ok());
    const fs::path objects = archive() / ".kivo-git" / "work" / "objects";
    // Holds names and bytes, so the later comparisons notice an object written again under its old
    // name as well as an extra one.
    const std::map<std::string, std::string> stored = test::tree_bytes(objects);
    ASSERT_EQ(stored.size(), 4u);  // the two patches, the bundle and the .kivo.ignore
    ASSERT_NO_FATAL_FAILURE(run_ok());
    EXPECT_EQ(test::tree_bytes(objects), stored);
    // Forgetting the first session keeps what the second names.
    test::ProgramResult forgot = kivo({"forget", "--repo", "work", "--keep-last", "1"});
    // Asked without the password option although the repository is encrypted. The objects are
    // shared by both sessions, so dropping the first may remove its state file but none of them.
    ASSERT_EQ(forgot.exit_code, 0) << forgot.out << forgot.err;
    EXPECT_EQ(test::tree_bytes(objects), stored);
    EXPECT_FALSE(fs::exists(archive() / ".kivo-git" / "work" / "sessions" / "1.state"));
    EXPECT_TRUE(fs::exists(archive() / ".kivo-git" / "work" / "sessions" / "2.state"));
}

TEST_F(GitStateTest, EncryptedGitStateHoldsNothingInTheClearButItsSummary) {
    make_busy_tree();
    configure(true, true);
    ASSERT_NO_FATAL_FAILURE(run_ok());
    for (const auto& [name, bytes] : test::tree_bytes(archive() / ".kivo-git")) {
        // The .ignore of a session names its stored object, as .ids does.
        if (name.ends_with(".ids") || name.ends_with(".summary") || name.ends_with(".ignore") ||
            bytes == "<folder>") {
            continue;
        }
        // Checks the first four bytes as the mark of an encrypted file, then looks for two texts
        // that the state does contain: a word from the edit of a.txt and the path of the remote.
        EXPECT_EQ(bytes.substr(0, 4), "KIVO") << name;
        EXPECT_EQ(bytes.find("unstaged"), std::string::npos) << name;
        EXPECT_EQ(bytes.find(origin().string()), std::string::npos) << name;
    }
}

TEST_F(GitStateTest, StatusShowsTheLatestSessionsGitState) {
    make_busy_tree();
    configure(false, true);
    ASSERT_NO_FATAL_FAILURE(run_ok());
    test::ProgramResult status = kivo({"status"});
    ASSERT_EQ(status.exit_code, 0) << status.err;
    // Git may print more than seven digits when a shorter form is ambiguous, and it ends the line
    // with a newline. Cutting to seven takes care of both.
    const std::string head = git(work(), {"rev-parse", "--short=7", "HEAD"});
    // The eight files are staged-new.txt, old-name.txt, new-name.txt, gone.txt, image.bin,
    // script.sh, a.txt and b.txt, so the rename counts twice and the untracked .env not at all.
    // The two commits are those on main; local-only counts as the one branch.
    EXPECT_NE(status.out.find("  Git        : main at " + head.substr(0, 7) +
                              ", 2 unpushed commits, 1 branch not pushed, 8 changed files, "
                              "1 stash\n"),
              std::string::npos)
        << status.out;
}

TEST_F(GitStateTest, RefusalsWriteNothing) {
    make_busy_tree();
    configure(false, true);
    ASSERT_NO_FATAL_FAILURE(run_ok());

    // A folder that holds anything but a clean clone of the recorded remote.
    const fs::path occupied = m_temp / "occupied";
    test::write_text(occupied / "mine.txt", "mine\n");
    test::ProgramResult refused = restore_git(occupied);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "Restore failed: Cannot restore the git state into '" +
                               occupied.string() +
                               "': it is not empty and not a git working tree\n");
    EXPECT_EQ(test::tree_bytes(occupied),
              (std::map<std::string, std::string>{{"mine.txt", "mine\n"}}));

    // A repository registered without git state keeps none.
    test::write_text(config_file(), test::config_head(archive()) +
                                        test::repository_table("work", work(), false, true) +
                                        "keep_git_state = false\n");
    ASSERT_NO_FATAL_FAILURE(run_ok());
    EXPECT_EQ(kivo({"status"}).out.find("Git"), std::string::npos);
    const fs::path dest = m_temp / "dest";
    test::ProgramResult none = restore_git(dest);
    EXPECT_EQ(none.exit_code, 1);
    // The run under the new setting made session 2, and that is the one a restore takes by
    // default. The message names it, and the destination folder is not even created.
    EXPECT_EQ(none.err, "Restore failed: Archive session 2 of 'work' keeps no git state\n");
    EXPECT_FALSE(fs::exists(dest));
}

// The same facts are shown by several commands, as text and as JSON. The dry run comes first, when
// the archive has no session yet and can name the trees but no counts.
TEST_F(GitStateTest, LsTheDryRunAndTheirDocumentsShowTheGitState) {
    make_busy_tree();
    configure(false, true);
    test::ProgramResult dry = kivo({"run", "--dry-run"});
    ASSERT_EQ(dry.exit_code, 0) << dry.err;
    EXPECT_NE(dry.out.find("  Git state kept too: HEAD, branches, edits, stashes and unpushed "
                           "commits of '.'\n"),
              std::string::npos)
        << dry.out;
    test::ProgramResult dry_json = kivo({"run", "--dry-run", "--json"});
    ASSERT_EQ(dry_json.exit_code, 0) << dry_json.err;
    // The top working tree has the empty path in the documents, while the text output writes it as
    // a dot.
    EXPECT_EQ(nlohmann::json::parse(dry_json.out)["repositories"][0]["git_trees"],
              nlohmann::json::array({""}));

    ASSERT_NO_FATAL_FAILURE(run_ok());
    // The 40 digits without git's newline. The documents give the full id and the text lines its
    // first seven digits.
    const std::string head = git(work(), {"rev-parse", "HEAD"}).substr(0, 40);
    test::ProgramResult listed = kivo({"ls", "--repo", "work"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_NE(listed.out.find("  Git state: main at " + head.substr(0, 7) +
                              ", 2 unpushed commits, 1 branch not pushed, 8 changed files, "
                              "1 stash\n"),
              std::string::npos)
        << listed.out;
    // array() makes the outer level a list with one entry per working tree; here there is one.
    // Both ls and status have to give this same value, in different places of their documents.
    const nlohmann::json expected = nlohmann::json::array({{{"path", ""},
                                                            {"head", head},
                                                            {"branch", "main"},
                                                            {"unpushed_commits", 2},
                                                            {"branches_not_pushed", 1},
                                                            {"changed_files", 8},
                                                            {"stashes", 1}}});
    test::ProgramResult ls_json = kivo({"ls", "--repo", "work", "--json"});
    ASSERT_EQ(ls_json.exit_code, 0) << ls_json.err;
    EXPECT_EQ(nlohmann::json::parse(ls_json.out)["git"], expected);
    test::ProgramResult status_json = kivo({"status", "--json"});
    ASSERT_EQ(status_json.exit_code, 0) << status_json.err;
    EXPECT_EQ(nlohmann::json::parse(status_json.out)["repositories"][0]["git"], expected);
}

// A branch without a commit has no HEAD to resolve, so git_view cannot be used and the two patches
// are compared directly. The file is staged with one line and has a second one unstaged.
TEST_F(GitStateTest, AnUnbornBranchWithStagedFilesComesBack) {
    test::git_init(work());
    test::write_text(work() / "first.txt", "not committed yet\n");
    git(work(), {"add", "first.txt"});
    test::write_text(work() / "first.txt", "not committed yet\nedited\n");
    configure(false, true);
    ASSERT_NO_FATAL_FAILURE(run_ok());
    const std::string staged = git(work(), {"diff", "--cached", "--binary"});
    const std::string unstaged = git(work(), {"diff", "--binary"});
    fs::remove_all(work());

    const fs::path restored = m_temp / "restored";
    test::ProgramResult back = restore_git(restored);
    ASSERT_EQ(back.exit_code, 0) << back.out << back.err;
    // HEAD has to name the branch even though the branch does not exist yet, so that the first
    // commit in the restored tree creates main.
    EXPECT_EQ(git_answer(restored, {"symbolic-ref", "HEAD"}), "refs/heads/main\n(exit 0)");
    EXPECT_EQ(git(restored, {"diff", "--cached", "--binary"}), staged);
    EXPECT_EQ(git(restored, {"diff", "--binary"}), unstaged);
}

TEST_F(GitStateTest, ARemoteThatCannotBeReachedIsNamedAndTheFilesStillComeBack) {
    make_busy_tree();
    configure(false, true);
    ASSERT_NO_FATAL_FAILURE(run_ok());
    const std::map<std::string, std::string> files = files_of(work());
    // Moves the remote away after the backup, so the recorded path leads nowhere when the restore
    // tries to clone it.
    fs::rename(origin(), m_temp / "origin-gone.git");

    const fs::path restored = m_temp / "restored";
    test::ProgramResult back = restore_git(restored);
    // A partial restore counts as a failure even though files were written. The warning names the
    // tree and the remote, and the last line says that the state is incomplete.
    EXPECT_EQ(back.exit_code, 1) << back.out << back.err;
    EXPECT_NE(back.err.find("Warning: Git state of '.': the remote 'origin' (" + origin().string() +
                            ") could not be cloned: "),
              std::string::npos)
        << back.err;
    EXPECT_NE(back.err.find("Restore failed: The git state was restored in part: "),
              std::string::npos)
        << back.err;
    // Files from the archive do not depend on the clone, so .env is back. The remote is set up as
    // well and can be fetched from once it is reachable again.
    EXPECT_EQ(test::read_text(restored / ".env"), files.at(".env"));
    EXPECT_EQ(git(restored, {"remote", "get-url", "origin"}), origin().string() + "\n");
}

// The off-site copy takes the git state along: a new machine that has only
// the remote gets the whole working tree back, and an encrypted repository's
// state shows nothing on the remote.
TEST_P(GitStateModes, AnOffsiteCopyTakesTheGitStateToANewMachine) {
    make_busy_tree();
    configure(GetParam().encrypt, GetParam().one_way);
    ASSERT_NO_FATAL_FAILURE(run_ok());
    const fs::path remote = m_temp / "remote";
    // Copies the archive, git state included, to a second folder that stands in for the remote
    // place. The restore below reads from there alone.
    test::ProgramResult copied = kivo(with_password({"copy", "--to", remote.string()}));
    ASSERT_EQ(copied.exit_code, 0) << copied.out << copied.err;
    const std::map<std::string, std::string> before = git_view(work());
    const std::map<std::string, std::string> files = files_of(work());
    if (GetParam().encrypt) {
        for (const auto& [name, bytes] : test::tree_bytes(remote)) {
            // Four kinds of information: where origin is, a stash message, a file name and a
            // commit id. They are searched for in file names as well as in contents, since a name
            // can give away as much.
            for (const std::string& secret :
                 {origin().string(), std::string("half done"), std::string("staged-new.txt"),
                  before.at("HEAD").substr(0, 40)}) {
                EXPECT_EQ(bytes.find(secret), std::string::npos) << name << " holds " << secret;
                EXPECT_EQ(name.find(secret), std::string::npos) << name;
            }
        }
    }
    fs::remove_all(work());
    // Without the archive and the home folder there is no catalog and no configuration left to
    // fall back on. Origin itself stays, as it would for a new machine.
    fs::remove_all(archive());
    fs::remove_all(home());

    ASSERT_EQ(kivo({"init", "--archive", (m_temp / "new-archive").string()}).exit_code, 0);
    const fs::path restored = m_temp / "restored";
    // Spelled out because restore_git has no --from. The password is the one thing carried over
    // from the old machine for an encrypted repository.
    test::ProgramResult back = kivo(with_password({"restore", "--from", remote.string(), "--repo",
                                                   "work", "--dest", restored.string(), "--git"}));
    ASSERT_EQ(back.exit_code, 0) << back.out << back.err;
    EXPECT_EQ(git_view(restored), before);
    EXPECT_EQ(files_of(restored), files);
}

// A catalog edited to name a file under .git (a hook, say) never has a
// restore --git write it into the tree it made: the record is named instead.
TEST_F(GitStateTest, ARecordUnderAGitFolderIsNeverWrittenByARestoreWithGit) {
    make_busy_tree();
    configure(false, true);
    ASSERT_NO_FATAL_FAILURE(run_ok());
    const fs::path copies = archive() / "work";
    fs::create_directories(copies / ".git" / "hooks");
    // The copy is put where the edited record will point. With matching bytes in place, the
    // refusal cannot be put down to a missing or differing copy.
    fs::copy_file(copies / ".env", copies / ".git" / "hooks" / "post-checkout");
    ASSERT_NO_FATAL_FAILURE(
        test::exec_sql(archive() / "kivo.db",
                       "UPDATE file_records SET relative_path = '.git/hooks/post-checkout' WHERE "
                       "relative_path = '.env'"));
    fs::remove_all(work());

    const fs::path restored = m_temp / "restored";
    test::ProgramResult back = restore_git(restored);
    EXPECT_EQ(back.exit_code, 1) << back.out << back.err;
    EXPECT_NE(back.err.find("Not restored '.git/hooks/post-checkout': a restore with --git writes "
                            "nothing into a .git folder"),
              std::string::npos)
        << back.err;
    // The refusal concerns this one record. The other files are still restored, as debug.log
    // shows, while the exit code tells that something was left out.
    EXPECT_FALSE(fs::exists(restored / ".git" / "hooks" / "post-checkout"));
    EXPECT_TRUE(fs::exists(restored / "debug.log"));
}

}  // namespace
}  // namespace kivo
