// `kivo run` and `kivo restore` through the real binary, on real git working
// trees. Repositories are registered by writing kivo.toml entries that start-up
// reconciles into the catalog.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/catalog_ops.h"
#include "support/git_repo.h"
#include "support/kivo_home.h"
#include "support/run_program.h"
#include "support/summary_lines.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// The tests fill this by position, as in {"locked", locked, true}, so the order of the fields
// matters. Leaving out the last two gives an unencrypted repository with one-way sync.
struct Entry {
    std::string name;
    fs::path path;
    bool encrypt = false;
    bool one_way_sync = true;
};

// A TOML literal string has no escapes, so backslashes in a path stay as they are. The text must
// not contain a single quote or a line break, which would end the string early or make it invalid.
std::string literal(const std::string& text) {
    return "'" + text + "'";
}

// The expected line is computed from the files that should be archived. For {".env", "KEY=1\n"}
// and {"data/local.db", "rows"} it says 2 files and 6 + 4 = 10 bytes. README.md and build.log must
// not be passed in, since a run leaves them out.
std::string success_line(const Files& files) {
    size_t total = 0;
    for (const auto& [name, content] : files) {
        total += content.size();
    }
    return "Success: Archive successfully completed. Files backup: " +
           std::to_string(files.size()) + ", total size: " + std::to_string(total) + " bytes.\n";
}

class RunRestore : public test::KivoHomeTest {
  protected:
    void configure(const std::vector<Entry>& entries) {
        // The global keys have to come before the first [[repositories]] header; after it, TOML
        // would read them as keys of that repository.
        std::string text =
            "target_dir = " + literal(archive().string()) + "\n" + "global_exclude = [\"*.log\"]\n";
        // The empty array is written just when there are no entries. TOML doesn't allow the same
        // name as a plain array and as [[repositories]] tables.
        if (entries.empty()) {
            text += "repositories = []\n";
        }
        for (const Entry& entry : entries) {
            text += "\n[[repositories]]\nname = " + literal(entry.name) +
                    "\npath = " + literal(entry.path.string()) +
                    "\nencrypt = " + (entry.encrypt ? "true" : "false") +
                    "\none_way_sync = " + (entry.one_way_sync ? "true" : "false") + "\n";
        }
        test::write_text(home() / ".kivo" / "kivo.toml", text);
        // The archive folder exists, as it does after the first run.
        fs::create_directories(archive());
    }

    // A git working tree with a tracked README.md, an ignored build.log and
    // the given local-only files.
    fs::path make_repo(const std::string& name, const Files& local_files) {
        fs::path folder = m_temp / "src" / name;
        test::git_init(folder);
        // README.md is committed before the other files are written, so it is the one file git
        // tracks here and the rest stays local.
        test::write_text(folder / "README.md", "tracked\n");
        test::git_commit(folder, {"README.md"});
        // This file matches the "*.log" pattern that configure() writes. As it is in every
        // repository, a run that ignored the pattern would fail each check of the file count.
        test::write_text(folder / "build.log", "excluded by global_exclude\n");
        for (const auto& [relative, content] : local_files) {
            test::write_text(folder / relative, content);
        }
        return folder;
    }

    // kivo with a session bus that does not exist, so no stored password is found.
    test::ProgramResult kivo(const std::vector<std::string>& args) const {
        // The class name is needed: a plain kivo(args) would call this method again without end.
        test::ProgramResult result = KivoHomeTest::kivo(args);
        // The summary lines are taken out of the standard output so that the tests can compare the
        // remaining text exactly. The error output is left as it is.
        result.out = test::without_summary_lines(result.out);
        return result;
    }

    // The newest session id of a repository, read from the catalog file.
    int64_t latest_session_id(const std::string& name) {
        Result<Catalog> catalog = open_catalog(archive().string(), [](const std::string&) {});
        EXPECT_TRUE(catalog.ok()) << catalog.error();
        // EXPECT_TRUE records the failure but doesn't stop the function, so it has to return
        // before the catalog is used.
        if (!catalog.ok())
            return 0;
        Result<std::vector<Repository>> rows = list_repositories(*catalog);
        EXPECT_TRUE(rows.ok());
        for (const Repository& row : rows.value()) {
            if (row.name != name)
                continue;
            // There are two layers: the Result says whether the query worked, the optional whether
            // the repository has a session yet. Both must hold before the id is read; otherwise
            // the answer is 0 with a recorded failure.
            Result<std::optional<ArchiveSession>> latest = latest_archive_session(*catalog, row.id);
            EXPECT_TRUE(latest.ok() && latest->has_value());
            return latest.ok() && latest->has_value() ? (*latest)->id : 0;
        }
        // Reached when no row has this exact name; the failure is recorded here, so a caller need
        // not treat 0 as a special value.
        ADD_FAILURE() << "no repository " << name;
        return 0;
    }

    // Checks that the listed files exist with these bytes, but doesn't notice extra ones. Tests
    // that care about files that must be absent check those separately.
    void expect_files(const fs::path& folder, const Files& files) {
        for (const auto& [relative, content] : files) {
            EXPECT_EQ(test::read_text(folder / relative), content) << (folder / relative);
        }
    }
};

TEST_F(RunRestore, RunArchivesEveryRepositoryAndGoesOnAfterOneFails) {
    Files one_files = {{".env", "KEY=1\n"}, {"data/local.db", "rows"}};
    Files three_files = {{"secrets/id_key", "private key bytes\n"}};
    fs::path one = make_repo("one", one_files);
    fs::path two = make_repo("two", {{"x", "y"}});
    fs::path three = make_repo("three", three_files);
    configure({{"one", one}, {"two", two}, {"three", three}});
    // The source goes away after its entry was written, so "two" is still registered when the run
    // reaches it. It stands in the middle, which lets "three" show that the run goes on.
    fs::remove_all(two);

    // The others are archived; the status tells a scheduler that one failed.
    test::ProgramResult result = kivo({"run"});
    // Exit code 3 means that some repositories failed while others were archived. The tests where
    // the command as a whole fails expect 1.
    EXPECT_EQ(result.exit_code, 3) << result.err;
    // A failed repository still gets its heading and blank line on standard output, but no success
    // line; the reason goes to the error output alone.
    EXPECT_EQ(result.out, "Archiving repository: one (" + one.string() + ")\n" +
                              success_line(one_files) + "\n" + "Archiving repository: two (" +
                              two.string() + ")\n\n" + "Archiving repository: three (" +
                              three.string() + ")\n" + success_line(three_files) + "\n");
    EXPECT_EQ(result.err, "Error archiving 'two': Repository source path '" + two.string() +
                              "' does not exist\n");
    expect_files(archive() / "one", one_files);
    expect_files(archive() / "three", three_files);
    // One check for each way to be left out: README.md is tracked by git, build.log matches the
    // global pattern, and the failed repository leaves no folder behind.
    EXPECT_FALSE(fs::exists(archive() / "one" / "README.md"));
    EXPECT_FALSE(fs::exists(archive() / "one" / "build.log"));
    EXPECT_FALSE(fs::exists(archive() / "two"));
}

TEST_F(RunRestore, RunOnAnEmptyCatalogFails) {
    configure({});
    // Both calls give the same message, so the empty catalog is reported before the name "work" is
    // looked up.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"run"}, std::vector<std::string>{"run", "--repo", "work"}}) {
        test::ProgramResult result = kivo(args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  "Backup failed: No repositories registered yet. Use 'kivo register' or "
                  "interactive menu.\n");
    }
}

TEST_F(RunRestore, RunRepoPicksOneRepositoryByExactName) {
    Files work_files = {{".env", "W=1\n"}};
    fs::path work = make_repo("work", work_files);
    fs::path other = make_repo("other", {{".env", "O=1\n"}});
    configure({{"other", other}, {"work", work}});

    // "Work" differs from the registered "work" just in case, and must neither match nor start a
    // backup.
    test::ProgramResult wrong_case = kivo({"run", "--repo", "Work"});
    EXPECT_EQ(wrong_case.exit_code, 1);
    EXPECT_EQ(wrong_case.out, "");
    EXPECT_EQ(wrong_case.err, "Backup failed: Repository 'Work' not registered in database\n");
    EXPECT_FALSE(fs::exists(archive() / "work"));

    test::ProgramResult chosen = kivo({"run", "-r", "work"});
    EXPECT_EQ(chosen.exit_code, 0) << chosen.err;
    EXPECT_EQ(chosen.out, "Archiving repository: work (" + work.string() + ")\n" +
                              success_line(work_files) + "\n");
    EXPECT_EQ(chosen.err, "");
    expect_files(archive() / "work", work_files);
    EXPECT_FALSE(fs::exists(archive() / "other"));
}

TEST_F(RunRestore, EncryptedRepositoryWithoutPasswordFailsAloneAndTheRunGoesOn) {
    Files plain_files = {{".env", "A=1\n"}};
    Files last_files = {{".env", "C=3\n"}};
    fs::path first = make_repo("first", plain_files);
    fs::path locked = make_repo("locked", {{".env", "B=2\n"}});
    fs::path last = make_repo("last", last_files);
    // The encrypted repository is placed between two plain ones, so the checks cover one archived
    // before the failure and one after it.
    configure({{"first", first}, {"locked", locked, true}, {"last", last}});

    test::ProgramResult result = kivo({"run"});
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.out, "Archiving repository: first (" + first.string() + ")\n" +
                              success_line(plain_files) + "\n" + "Archiving repository: locked (" +
                              locked.string() + ")\n\n" + "Archiving repository: last (" +
                              last.string() + ")\n" + success_line(last_files) + "\n");
    EXPECT_EQ(result.err,
              "Error archiving 'locked': Encryption password is required for 'locked' but not "
              "provided or stored.\n");
    expect_files(archive() / "first", plain_files);
    EXPECT_FALSE(fs::exists(archive() / "locked"));
    expect_files(archive() / "last", last_files);
}

TEST_F(RunRestore, PasswordIsIgnoredForAnUnencryptedRepository) {
    // The length of 3 is needed because the content starts with a zero byte; without it the string
    // would end up empty. The file shows that zero and non-text bytes survive both the run and the
    // restore.
    Files files = {{".env", "PLAIN=1\n"}, {"nested/deep/file.bin", std::string("\0\x01\xff", 3)}};
    fs::path plain = make_repo("plain", files);
    configure({{"plain", plain}});

    test::ProgramResult ran = kivo({"run", "--password", "unused"});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    // Stored as plain copies under their own names.
    expect_files(archive() / "plain", files);

    fs::path dest = m_temp / "restored";
    test::ProgramResult restored =
        kivo({"restore", "--repo", "plain", "--dest", dest.string(), "--password", "unused"});
    EXPECT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(restored.out, "Successfully restored 2 files to '" + dest.string() + "'.\n");
    expect_files(dest, files);
}

TEST_F(RunRestore, RestoresTheLatestOrTheChosenSnapshot) {
    fs::path snap = make_repo("snap", {{"a.txt", "first version"}});
    // The last false turns one-way sync off for this repository, the one place in these tests that
    // restores an older session after a newer run.
    configure({{"snap", snap, false, false}});

    ASSERT_EQ(kivo({"run"}).exit_code, 0);
    // The id has to be read between the two runs, since after the second one the newest session is
    // a different one.
    int64_t first_session = latest_session_id("snap");
    // The new text is 22 bytes and the old one 13, so the change shows in the size even if both
    // writes get the same timestamp.
    test::write_text(snap / "a.txt", "second, longer version");
    test::write_text(snap / "b" / "c.txt", "added later");
    ASSERT_EQ(kivo({"run"}).exit_code, 0);

    // A missing destination is created with its parents.
    fs::path latest_dest = m_temp / "out" / "latest" / "deep";
    test::ProgramResult latest =
        kivo({"restore", "--repo", "snap", "--dest", latest_dest.string()});
    EXPECT_EQ(latest.exit_code, 0) << latest.err;
    EXPECT_EQ(latest.out, "Successfully restored 2 files to '" + latest_dest.string() + "'.\n");
    expect_files(latest_dest, {{"a.txt", "second, longer version"}, {"b/c.txt", "added later"}});

    // The older session lists only a.txt, with the content it recorded.
    fs::path older_dest = m_temp / "out" / "older";
    test::ProgramResult older = kivo({"restore", "--repo", "snap", "--dest", older_dest.string(),
                                      "--archive-id", std::to_string(first_session)});
    EXPECT_EQ(older.exit_code, 0) << older.err;
    EXPECT_EQ(older.out, "Successfully restored 1 files to '" + older_dest.string() + "'.\n");
    expect_files(older_dest, {{"a.txt", "first version"}});
    // b/c.txt was written after the first session, so restoring that session must not even create
    // its folder.
    EXPECT_FALSE(fs::exists(older_dest / "b"));
}

TEST_F(RunRestore, RestoreRefusalsBeforeAnythingIsWritten) {
    fs::path vault = make_repo("vault", {{".env", "V=1\n"}});
    fs::path plain = make_repo("plain", {{".env", "P=1\n"}});
    configure({{"vault", vault, true}, {"plain", plain}});
    fs::path dest = m_temp / "dest";

    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // No run comes before these cases, so neither registered repository has a session. "Plain" is
    // refused as unknown because names are compared with case.
    const std::vector<Case> cases = {
        {{"--repo", "missing"},
         "Restore failed: Repository 'missing' not registered in database\n"},
        {{"--repo", "Plain"}, "Restore failed: Repository 'Plain' not registered in database\n"},
        // The missing history is reported before the missing password.
        {{"--repo", "vault"}, "Restore failed: No archive history found for 'vault'\n"},
        {{"--repo", "plain"}, "Restore failed: No archive history found for 'plain'\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"restore", "--dest", dest.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        test::ProgramResult result = kivo(args);
        // args[1] is the repository name, used as the label of a failure, so each case must keep
        // "--repo" first and the name second.
        EXPECT_EQ(result.exit_code, 1) << c.args[1];
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        // All cases share one destination. It must still be absent after each, which shows that a
        // refusal comes before the folder is created.
        EXPECT_FALSE(fs::exists(dest));
    }
}

TEST_F(RunRestore, EncryptedRoundTripAndPasswordFailures) {
    Files files = {{".env", "TOKEN=top secret\n"}};
    fs::path vault = make_repo("vault", files);
    configure({{"vault", vault, true}});

    test::ProgramResult ran = kivo({"run", "-p", "correct horse"});
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(ran.out, "Archiving repository: vault (" + vault.string() + ")\n" +
                           success_line(files) + "\n");
    // Only storage names, no plain copy.
    size_t stored = 0;
    // The archived file's name is replaced by one of 64 characters, and its bytes must not contain
    // the secret text. The count of 1 also shows that README.md and build.log were not stored.
    for (const fs::directory_entry& entry : fs::directory_iterator(archive() / "vault")) {
        EXPECT_EQ(entry.path().filename().string().size(), 64u);
        EXPECT_EQ(test::read_text(entry.path()).find("top secret"), std::string::npos);
        ++stored;
    }
    EXPECT_EQ(stored, 1u);

    fs::path no_password_dest = m_temp / "no-password";
    test::ProgramResult without =
        kivo({"restore", "--repo", "vault", "--dest", no_password_dest.string()});
    // The run's password was given on the command line, and this restore finds none stored. It
    // fails before the destination is created.
    EXPECT_EQ(without.exit_code, 1);
    EXPECT_EQ(without.err,
              "Restore failed: Decryption password is required but not provided or stored.\n");
    EXPECT_FALSE(fs::exists(no_password_dest));

    fs::path wrong_dest = m_temp / "wrong";
    test::ProgramResult wrong =
        kivo({"restore", "--repo", "vault", "--dest", wrong_dest.string(), "-p", "wrong"});
    EXPECT_EQ(wrong.exit_code, 1);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, "Restore failed: Wrong password for 'vault'\n");
    // The first line break is also the last character, so the message is a single line with no
    // further error text after it.
    EXPECT_EQ(wrong.err.find('\n'), wrong.err.size() - 1);
    // Here the check is on the file and not on the folder: a wrong password must leave no restored
    // .env, whether or not the destination was created.
    EXPECT_FALSE(fs::exists(wrong_dest / ".env"));

    fs::path dest = m_temp / "right";
    // The same archive opens with the password of the run, so the two failed attempts above did
    // not damage it.
    test::ProgramResult right =
        kivo({"restore", "--repo", "vault", "--dest", dest.string(), "-p", "correct horse"});
    EXPECT_EQ(right.exit_code, 0) << right.err;
    EXPECT_EQ(right.out, "Successfully restored 1 files to '" + dest.string() + "'.\n");
    expect_files(dest, files);
}

}  // namespace
}  // namespace kivo
