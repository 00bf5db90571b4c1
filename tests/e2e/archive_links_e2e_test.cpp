// The archive folder is the program's own: a link planted inside it is never
// followed by a run, a restore or a verify; a restore never writes into the
// archive folder; and a run whose commit failed leaves no copy behind that no
// session names.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "db/catalog_ops.h"
#include "support/catalog_file.h"
#include "support/git_repo.h"
#include "support/kivo_home.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, std::string>;

// Every regular file below `folder` with its content; links are listed as
// "link", .git is left out.
Tree tree_of(const fs::path& folder) {
    Tree tree;
    if (!fs::exists(folder)) {
        return tree;
    }
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        const std::string relative = fs::relative(it->path(), folder).string();
        if (it->path().filename() == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink()) {
            tree[relative] = "link";
        } else if (it->is_regular_file()) {
            tree[relative] = test::read_text(it->path());
        }
    }
    return tree;
}

class ArchiveLinks : public ::testing::Test {
  protected:
    void SetUp() override { fresh("only"); }

    // Starts over in a folder of its own: one per case of a table.
    void fresh(const std::string& name) {
        m_root = m_temp / name;
        m_expected.clear();
        fs::create_directories(archive());
        fs::create_directories(outside());
        test::write_text(
            home() / ".kivo" / "kivo.toml",
            "target_dir = '" + archive().string() + "'\nglobal_exclude = []\nrepositories = []\n");
        test::git_init(source());
    }

    fs::path home() const { return m_root / "home"; }
    fs::path archive() const { return m_root / "archive"; }
    fs::path source() const { return m_root / "src" / "work"; }
    fs::path outside() const { return m_root / "outside"; }
    fs::path copies() const { return archive() / "work"; }

    test::ProgramResult kivo(const std::vector<std::string>& args) {
        test::ProgramOptions options;
        options.env["DBUS_SESSION_BUS_ADDRESS"] = test::unreachable_bus(m_root);
        options.env["XDG_CONFIG_HOME"] = (home() / ".config").string();
        return test::run_kivo(home(), args, options);
    }

    void register_work(bool snapshot) {
        std::vector<std::string> args{"register", "-n", "work", "-p", source().string()};
        if (snapshot) {
            args.push_back("--snapshot");
        }
        test::ProgramResult registered = kivo(args);
        ASSERT_EQ(registered.exit_code, 0) << registered.err;
    }

    // A run that must succeed; remembers what its session must restore to.
    void run_ok() {
        test::ProgramResult run = kivo({"run"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        ASSERT_NE(run.out.find("Success: "), std::string::npos) << run.out << run.err;
        ASSERT_EQ(run.err, "");
        const std::vector<int64_t> ids = session_ids();
        ASSERT_FALSE(ids.empty());
        // The exclusions file is never archived as a file; the session keeps
        // it beside its copies and a restore into a fresh folder puts it back.
        m_expected[ids.back()] = tree_of(source());
    }

    std::vector<int64_t> session_ids() {
        Result<Catalog> catalog = open_catalog(archive().string(), [](const std::string&) {});
        EXPECT_TRUE(catalog.ok()) << catalog.error();
        std::vector<int64_t> ids;
        if (!catalog.ok()) {
            return ids;
        }
        Result<std::vector<Repository>> rows = list_repositories(*catalog);
        EXPECT_TRUE(rows.ok() && rows->size() == 1u);
        if (!rows.ok() || rows->empty()) {
            return ids;
        }
        Result<std::vector<ArchiveSession>> sessions =
            list_archive_sessions(*catalog, rows->front().id);
        EXPECT_TRUE(sessions.ok());
        for (const ArchiveSession& session : sessions.value()) {
            ids.push_back(session.id);
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Every session the catalog keeps restores to exactly what it recorded,
    // and verifies.
    void expect_sessions_restore_exactly() {
        for (int64_t id : session_ids()) {
            SCOPED_TRACE("session " + std::to_string(id));
            ASSERT_EQ(m_expected.count(id), 1u);
            const fs::path dest = m_root / ("restored-" + std::to_string(id));
            test::ProgramResult restored = kivo({"restore", "--repo", "work", "--archive-id",
                                                 std::to_string(id), "--dest", dest.string()});
            EXPECT_EQ(restored.exit_code, 0) << restored.err;
            EXPECT_EQ(tree_of(dest), m_expected[id]);
            test::ProgramResult verified =
                kivo({"verify", "--repo", "work", "--archive-id", std::to_string(id)});
            EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
        }
    }

    test::TempDir m_temp;
    fs::path m_root;
    std::map<int64_t, Tree> m_expected;
};

// A link planted in the archive folder, where a folder of the run belongs,
// leading to a folder that holds exactly what was there (so every file there
// would pass for an unchanged copy): the run neither deletes nor reads nor
// writes anything there, copies the files again and stays restorable.
TEST_F(ArchiveLinks, ALinkWhereAFolderOfTheArchiveBelongsIsNeverFollowed) {
    struct Case {
        std::string name;
        bool snapshot;
        fs::path linked;      // relative to the repository archive folder; empty: the folder itself
        std::string planted;  // a file of the link's target that must stay as it is
        std::vector<std::string> gone;  // files deleted locally before the second run
    };
    const std::vector<Case> cases = {
        {"repository archive folder", false, "", "keep.txt", {"sub/gone.txt"}},
        {"copy sub-folder", false, "sub", "gone.txt", {"sub/gone.txt"}},
        {"copy sub-folder whose files all went",
         false,
         "sub",
         "gone.txt",
         {"sub/gone.txt", "sub/stay.txt"}},
        {"versions folder", true, ".kivo-versions", "placing", {"sub/gone.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh(c.name);
        ASSERT_NO_FATAL_FAILURE(register_work(c.snapshot));
        test::write_text(source() / "keep.txt", "keep\n");
        test::write_text(source() / "change.txt", "first\n");
        test::write_text(source() / "sub" / "stay.txt", "stay\n");
        test::write_text(source() / "sub" / "gone.txt", "gone\n");
        ASSERT_NO_FATAL_FAILURE(run_ok());

        // The link's target: what was at the linked place, moved out (or, for
        // the versions folder, a file named as the journal is).
        const fs::path real = copies() / c.linked;
        const fs::path target = outside() / "target";
        if (c.linked == ".kivo-versions") {
            fs::create_directories(target);
            test::write_text(target / "placing", "precious\n");
        } else {
            fs::rename(real, target);
        }
        fs::create_directory_symlink(target, c.linked.empty() ? copies() : real);
        const Tree outside_before = tree_of(outside());
        ASSERT_EQ(outside_before.count("target/" + c.planted), 1u);

        // Files gone (a one-way run deletes their copies), a file changed (its
        // older copy is set aside while the run places the new one).
        const Tree first = tree_of(source());
        for (const std::string& gone : c.gone) {
            fs::remove(source() / gone);
        }
        test::write_text(source() / "change.txt", "second\n");
        ASSERT_NO_FATAL_FAILURE(run_ok());

        EXPECT_EQ(tree_of(outside()), outside_before);
        Tree archived = tree_of(copies());
        for (auto it = archived.begin(); it != archived.end();) {
            EXPECT_NE(it->second, "link") << it->first;
            it = it->first.starts_with(".kivo-versions") ? archived.erase(it) : std::next(it);
        }
        Tree local = tree_of(source());
        local.erase(".kivo.ignore");
        for (const std::string& gone : c.gone) {
            if (c.snapshot) {
                local[gone] = first.at(gone);  // a snapshot keeps what went
            }
        }
        EXPECT_EQ(archived, local);
        ASSERT_NO_FATAL_FAILURE(expect_sessions_restore_exactly());
    }
}

// A restore or a verify never reads a copy through a link: behind one, the
// copy is missing.
TEST_F(ArchiveLinks, ACopyReachedThroughALinkIsMissingToRestoreAndVerify) {
    ASSERT_NO_FATAL_FAILURE(register_work(false));
    test::write_text(source() / "sub" / "a.txt", "alpha\n");
    ASSERT_NO_FATAL_FAILURE(run_ok());
    fs::rename(copies() / "sub", outside() / "sub");
    fs::create_directory_symlink(outside() / "sub", copies() / "sub");

    const fs::path dest = m_root / "dest";
    test::ProgramResult restored = kivo({"restore", "--repo", "work", "--dest", dest.string()});
    EXPECT_EQ(restored.exit_code, 1);
    EXPECT_NE(
        restored.err.find("Backup file '" + (copies() / "sub" / "a.txt").string() + "' not found"),
        std::string::npos)
        << restored.err;
    EXPECT_FALSE(fs::exists(dest / "sub" / "a.txt"));
    test::ProgramResult verified = kivo({"verify", "--repo", "work"});
    EXPECT_EQ(verified.exit_code, 1);
    EXPECT_NE(verified.err.find("Missing copy of 'sub/a.txt'"), std::string::npos) << verified.err;
    EXPECT_EQ(test::read_text(outside() / "sub" / "a.txt"), "alpha\n");
}

// The repository archive folder exchanged for a link to a folder that holds
// the same names and bytes (every copy would pass there): verify names the
// link and checks nothing behind it, forget deletes nothing behind it, and
// with the folder back every kept session restores.
TEST_F(ArchiveLinks, ALinkInPlaceOfTheRepositoryArchiveFolderIsNeverFollowedByVerifyOrForget) {
    ASSERT_NO_FATAL_FAILURE(register_work(true));
    test::write_text(source() / "keep.txt", "keep\n");
    test::write_text(source() / "old" / "gone.txt", "gone\n");
    for (const char* content : {"first\n", "second, longer\n", "third, the longest\n"}) {
        test::write_text(source() / "change.txt", content);
        ASSERT_NO_FATAL_FAILURE(run_ok());
        fs::remove_all(source() / "old");
    }
    const std::vector<int64_t> ids = session_ids();
    ASSERT_EQ(ids.size(), 3u);
    const fs::path twin = outside() / "twin";
    fs::copy(copies(), twin, fs::copy_options::recursive);
    ASSERT_TRUE(fs::exists(twin / ".kivo-versions"));
    const fs::path aside = m_root / "aside";
    fs::rename(copies(), aside);
    fs::create_directory_symlink(twin, copies());
    const Tree outside_before = tree_of(outside());

    const std::string named = "'" + copies().string() + "' is a link or not a folder";
    for (int64_t id : ids) {
        SCOPED_TRACE("session " + std::to_string(id));
        test::ProgramResult verified =
            kivo({"verify", "--repo", "work", "--archive-id", std::to_string(id)});
        EXPECT_EQ(verified.exit_code, 1) << verified.out;
        EXPECT_NE(verified.err.find(named), std::string::npos) << verified.err;
    }
    test::ProgramResult forgot = kivo({"forget", "--repo", "work", "--keep-last", "1"});
    EXPECT_EQ(tree_of(outside()), outside_before) << forgot.out << forgot.err;
    EXPECT_TRUE(fs::is_symlink(copies()));

    fs::remove(copies());
    fs::rename(aside, copies());
    ASSERT_NO_FATAL_FAILURE(expect_sessions_restore_exactly());
}

// A destination that is the archive folder, lies inside it or contains it is
// refused before anything is written, whether it exists yet or not.
TEST_F(ArchiveLinks, ARestoreIntoTheArchiveFolderIsRefused) {
    ASSERT_NO_FATAL_FAILURE(register_work(false));
    test::write_text(source() / "kivo.lock", "not the lock\n");
    test::write_text(source() / "other" / "f.txt", "mine\n");
    ASSERT_NO_FATAL_FAILURE(run_ok());
    fs::create_directories(archive() / "other");
    test::write_text(archive() / "other" / "f.txt", "another repository's only copy\n");
    fs::create_directory_symlink(archive(), m_root / "archive-link");
    const std::string shown = fs::canonical(archive()).string();
    struct Case {
        fs::path dest;
        std::string why;
    };
    const std::vector<Case> cases = {
        {archive(), "is the archive folder itself"},
        {m_root / "archive-link", "is the archive folder itself"},
        {archive() / "other", "lies inside the archive folder '" + shown + "'"},
        {archive() / "new" / "deeper", "lies inside the archive folder '" + shown + "'"},
        {m_root / "archive-link" / "work", "lies inside the archive folder '" + shown + "'"},
        {m_root, "contains the archive folder '" + shown + "'"},
    };
    // The lock file is left out: each holder writes its id there.
    const auto unlocked = [&] {
        Tree tree = tree_of(m_root);
        tree.erase("archive/kivo.lock");
        return tree;
    };
    const Tree before = unlocked();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dest.string());
        test::ProgramResult restored =
            kivo({"restore", "--repo", "work", "--dest", c.dest.string()});
        EXPECT_EQ(restored.exit_code, 1);
        EXPECT_EQ(restored.err,
                  "Restore failed: Restore destination '" + c.dest.string() + "' " + c.why + "\n");
        EXPECT_EQ(restored.out, "");
    }
    EXPECT_EQ(unlocked(), before);
    EXPECT_FALSE(fs::exists(archive() / "new"));
}

// A commit refused by the catalog after the copies were placed: the next run
// first removes the copies that no session names and puts the set-aside
// copies back, and every kept session restores exactly throughout.
TEST_F(ArchiveLinks, AFailedCommitLeavesNoDeadCopies) {
    struct Case {
        std::string name;
        bool snapshot;
        bool change_stays;  // change.txt still in the source for the run after
        Tree archived_after;
    };
    const std::vector<Case> cases = {
        {"one-way", false, true, {{"keep.txt", "keep\n"}, {"change.txt", "second\n"}}},
        {"snapshot", true, false, {{"keep.txt", "keep\n"}, {"change.txt", "first\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh(c.name);
        ASSERT_NO_FATAL_FAILURE(register_work(c.snapshot));
        test::write_text(source() / "keep.txt", "keep\n");
        test::write_text(source() / "change.txt", "first\n");
        ASSERT_NO_FATAL_FAILURE(run_ok());

        test::write_text(source() / "change.txt", "second\n");
        test::write_text(source() / "new.txt", "new\n");
        test::exec_sql(archive() / "kivo.db",
                       "CREATE TRIGGER refuse BEFORE INSERT ON archives "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        test::ProgramResult failed = kivo({"run"});
        EXPECT_NE(failed.err.find("Database transactional logging failed: "), std::string::npos)
            << failed.out << failed.err;
        test::exec_sql(archive() / "kivo.db", "DROP TRIGGER refuse;");
        ASSERT_NO_FATAL_FAILURE(expect_sessions_restore_exactly());

        fs::remove(source() / "new.txt");
        if (!c.change_stays) {
            fs::remove(source() / "change.txt");
        }
        ASSERT_NO_FATAL_FAILURE(run_ok());
        EXPECT_EQ(tree_of(copies()), c.archived_after);
        ASSERT_NO_FATAL_FAILURE(expect_sessions_restore_exactly());
    }
}

}  // namespace
}  // namespace kivo
