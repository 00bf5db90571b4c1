// What a restore gives back: exactly the bytes, permission bits and time that
// a session recorded, whatever happened to the archive in between (a failed
// commit, later sessions, a path that changed kind, a damaged copy).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include <map>

#include "archive/restore.h"
#include "backup_fixture.h"

namespace kivo::test {
namespace {

// The two times let a changed file differ from its record even when its size does not: "version
// ONE" and "version TWO" are both 11 bytes, so there the time is what sets them apart.
constexpr int64_t k_time_one = 1600000000;
constexpr int64_t k_time_two = 1600000100;

// A trigger that fails the commit of any new session.
constexpr const char* k_fail_sessions =
    "CREATE TRIGGER fail_sessions BEFORE INSERT ON archives "
    "BEGIN SELECT RAISE(ABORT, 'injected failure'); END";

// Uses lstat, so a link would report itself and not its target. The mask drops the file type and
// keeps the low twelve bits: 0100640 becomes 0640. If the call fails, the zeroed struct yields 0
// and the test goes on with a recorded failure.
uint32_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Compares whole seconds; the nanosecond part is dropped, which fits put(), where it is set to
// zero.
int64_t mtime_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mtim.tv_sec;
}

struct Mode {
    const char* name;
    bool encrypt;
    bool one_way_sync;
};

// GoogleTest appends this to the test's name, so the names in k_modes must be unique and made of
// letters, digits or underscores.
std::string mode_name(const ::testing::TestParamInfo<Mode>& info) {
    return info.param.name;
}

// The four combinations of the two flags. Each TEST_P below runs once per row, so its expectations
// must hold for all four or branch on GetParam().
const Mode k_modes[] = {
    {"PlainOneWay", false, true},
    {"PlainSnapshot", false, false},
    {"EncryptedOneWay", true, true},
    {"EncryptedSnapshot", true, false},
};

class ExactRestoreTest : public BackupFixture, public ::testing::WithParamInterface<Mode> {
  protected:
    // Takes the encrypt flag from the same parameter as password(), so the repository and the
    // password handed to backup and restore agree.
    Repository add() { return add_repository("proj", GetParam().encrypt, GetParam().one_way_sync); }

    std::optional<std::string> password() const {
        return GetParam().encrypt ? std::optional<std::string>("pw") : std::nullopt;
    }

    // Any time, also past what std::filesystem's clock can express.
    void put(const std::string& relative, const std::string& content, int64_t mtime) {
        // The content has to be written before the time is set, because writing would move the
        // modification time to now.
        write_text(m_source / relative, content);
        // The first entry is the access time, the second the modification time. The ASSERT below
        // leaves only put() on failure; the calling test carries on.
        const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (m_source / relative).c_str(), times, 0), 0);
    }

    // Restores a session into a new folder; every file must come back exactly.
    fs::path restore_exactly(const Repository& repo, int64_t session_id) {
        // The counter is raised before use, giving restored-1, restored-2 and so on, so files from
        // an earlier restore in the same test cannot make a later one look right.
        const fs::path destination = m_dir / ("restored-" + std::to_string(++m_restores));
        Result<RestoreOutcome> outcome = restore_archive(
            repo, session_id, path_to_text(destination), archive_folder(), catalog(), password());
        // Two levels are checked: the Result says whether the restore ran at all, the outcome
        // inside it whether single files had problems. The guard below keeps a failed Result from
        // being dereferenced.
        EXPECT_TRUE(outcome.ok()) << outcome.error();
        if (outcome) {
            EXPECT_TRUE(outcome->ok()) << outcome->problems.front();
        }
        return destination;
    }

    using Sessions = std::map<int64_t, std::map<std::string, std::string>>;

    // Every session the repository keeps restores to the files it was given;
    // a one-way repository keeps only its newest.
    void expect_kept_sessions_restore(const Repository& repo, const Sessions& sessions) {
        for (const auto& [id, files] : sessions) {
            // For a one-way repository the older ids are skipped, so in those modes a test with
            // several sessions checks just the last one's files.
            if (GetParam().one_way_sync && id != latest(repo)->id) {
                continue;
            }
            SCOPED_TRACE("session " + std::to_string(id));
            fs::path restored = restore_exactly(repo, id);
            for (const auto& [name, content] : files) {
                EXPECT_EQ(read_text(restored / name), content) << name;
            }
        }
    }

    int m_restores = 0;
};

TEST_P(ExactRestoreTest, AFailedCommitNeverPoisonsALaterReuse) {
    put("cfg", "version ONE", k_time_one);
    put("data", "a file at first", k_time_one);
    Repository repo = add();
    backup_ok(repo, password());
    const int64_t first = latest(repo)->id;

    // The new copies are placed, then the commit fails.
    put("cfg", "version TWO", k_time_two);
    // The old file must go first: put() needs a folder at "data" to write "data/inside". The path
    // thus changes kind in the very run that fails.
    fs::remove(m_source / "data");
    put("data/inside", "a folder now", k_time_two);
    // Installed after the first backup, so that one commits and the next one fails. It has to be
    // dropped again before the third backup can succeed.
    exec(k_fail_sessions);
    Result<BackupSummary> failed = backup(repo, password());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(),
              "Database transactional logging failed: Failed to create archive session: injected "
              "failure");
    // The failed run must leave no session behind; the restore below then shows that the first
    // session still yields its old bytes although newer copies had been placed.
    EXPECT_EQ(latest(repo)->id, first);
    fs::path before = restore_exactly(repo, first);
    EXPECT_EQ(read_text(before / "cfg"), "version ONE");
    EXPECT_EQ(read_text(before / "data"), "a file at first");

    // The same size and time as the recorded content: only the journal tells
    // that the archived copy is not that content any more.
    exec("DROP TRIGGER fail_sessions");
    put("cfg", "version ONE", k_time_one);
    // "data" is a folder by now, so remove_all is needed before a plain file can take its name
    // again.
    fs::remove_all(m_source / "data");
    put("data", "a file at first", k_time_one);
    backup_ok(repo, password());

    fs::path after = restore_exactly(repo, latest(repo)->id);
    EXPECT_EQ(read_text(after / "cfg"), "version ONE");
    EXPECT_EQ(read_text(after / "data"), "a file at first");
    // Once a run has committed, nothing may remain at the "placing" path from the failed run
    // before it.
    EXPECT_FALSE(fs::exists(archive_of(repo) / ".kivo-versions/placing"));
}

TEST_P(ExactRestoreTest, EverySessionRestoresItsOwnBytes) {
    Repository repo = add();
    Sessions sessions;
    for (int round = 1; round <= 3; ++round) {
        std::map<std::string, std::string> files = {
            {"cfg", "cfg version " + std::to_string(round)},
            {"same.txt", "never changes"},
            {"sub/deep.txt", "deep version " + std::to_string(round)},
        };
        if (round == 1) {
            files["only-first.txt"] = "gone after the first session";
        }
        // A no-op in round 1, where the file does not exist yet; in round 2 it deletes the file,
        // and the expected map of that round no longer names it.
        fs::remove(m_source / "only-first.txt");
        for (const auto& [name, content] : files) {
            // "cfg version 1" and "cfg version 2" have the same length, so the time, one second
            // later each round, is what marks the file as changed.
            put(name, content, k_time_one + round);
        }
        // put() has just given this file the round's time. Setting it back makes size, time and
        // content equal in all three sessions, so the unchanged case is covered next to the
        // changed ones.
        set_mtime(m_source / "same.txt", k_time_one);
        backup_ok(repo, password());
        sessions[latest(repo)->id] = files;
    }

    expect_kept_sessions_restore(repo, sessions);
    // A one-way repository keeps only what its one session names.
    EXPECT_EQ(fs::exists(archive_of(repo) / ".kivo-versions"), !GetParam().one_way_sync);
}

TEST_P(ExactRestoreTest, AFileThatVanishesAndComesBackKeepsItsOlderBytes) {
    Repository repo = add();
    Sessions sessions;
    // Present, absent, present again. Both contents get the same time, so it is the size, 13 bytes
    // against 20, that differs between the first and third session.
    const std::vector<std::optional<std::string>> rounds = {"first content", std::nullopt,
                                                            "it came back, longer"};
    for (const std::optional<std::string>& content : rounds) {
        // In the first round neither the file nor its folder exists; fs::remove then returns false
        // and does not throw.
        fs::remove(m_source / "away/cfg");
        put("anchor.txt", "keeps every session non-empty", k_time_one);
        std::map<std::string, std::string> files = {
            {"anchor.txt", "keeps every session non-empty"}};
        if (content) {
            put("away/cfg", *content, k_time_two);
            files["away/cfg"] = *content;
        }
        backup_ok(repo, password());
        sessions[latest(repo)->id] = files;
    }
    expect_kept_sessions_restore(repo, sessions);
}

// A copy whose bytes differ from its record (at the same size, so only the
// hash tells) never takes its file's place: the file that stood there before
// stays, a path where nothing stood stays empty, and the copy is named.
TEST_P(ExactRestoreTest, ADamagedCopyIsNamedAndNeverTakesItsFilesPlace) {
    put("a.txt", "alpha", k_time_one);
    put("b.txt", "bravo", k_time_one);
    put("c.txt", "charlie", k_time_one);
    Repository repo = add();
    backup_ok(repo, password());
    const int64_t session = latest(repo)->id;
    // Computed from the plain text, so they are the recorded hashes in encrypted modes too. Both
    // words are five bytes long, so size gives nothing away.
    const std::string a_hash = to_hex(sha256("alpha"));
    const std::string b_hash = to_hex(sha256("bravo"));
    if (GetParam().encrypt) {
        // Two encrypted copies exchanged: both authenticate, neither is its file.
        fs::path a = archive_of(repo) / encrypted_file_name("a.txt");
        fs::path b = archive_of(repo) / encrypted_file_name("b.txt");
        // A rename replaces its target, so the exchange needs a third name: a's copy moves aside,
        // b's takes its place, then a's goes to b.
        fs::rename(a, m_dir / "swap");
        fs::rename(b, a);
        fs::rename(m_dir / "swap", b);
    } else {
        write_text(archive_of(repo) / "b.txt", "BRAVO");  // same size, other bytes
    }
    const fs::path destination = m_dir / "out";
    // Only b.txt gets a file beforehand. That way one run shows both results: an old file that
    // stays, and a path that remains empty.
    write_text(destination / "b.txt", "there before");

    Result<RestoreOutcome> outcome = restore_archive(repo, session, path_to_text(destination),
                                                     archive_folder(), catalog(), password());

    // A damaged copy does not fail the restore as a whole. The Result is still ok, and the damaged
    // files are listed in problems.
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    // Sorted so that the test does not depend on the order in which files are restored; the
    // expected list is written in name order.
    std::sort(outcome->problems.begin(), outcome->problems.end());
    const auto differs = [](const std::string& name, const std::string& found,
                            const std::string& recorded) {
        return "Failed to restore '" + name +
               "': its copy differs from its backup record: SHA-256 " + found + ", recorded " +
               recorded;
    };
    std::vector<std::string> expected;
    std::vector<std::string> tree = {"a.txt", "b.txt", "c.txt"};
    if (GetParam().encrypt) {
        // After the exchange a.txt decrypts to "bravo", so its found hash is b's and its recorded
        // hash a's; b.txt is the mirror image.
        expected = {differs("a.txt", b_hash, a_hash), differs("b.txt", a_hash, b_hash)};
        // a.txt is missing because nothing stood there before and its copy was refused. b.txt is
        // in the list as the older file, not as a restored one.
        tree = {"b.txt", "c.txt"};
    } else {
        expected = {differs("b.txt", to_hex(sha256("BRAVO")), b_hash)};
        EXPECT_EQ(read_text(destination / "a.txt"), "alpha");
    }
    EXPECT_EQ(outcome->problems, expected);
    // The count covers the files of the session, not the successes: it is 3 even in encrypted
    // modes, where only c.txt is restored.
    EXPECT_EQ(outcome->file_count, 3u);
    EXPECT_EQ(outcome->destination, path_to_text(destination));
    EXPECT_EQ(read_text(destination / "c.txt"), "charlie");
    EXPECT_EQ(read_text(destination / "b.txt"), "there before");
    // No unfinished file is left beside them either.
    EXPECT_EQ(tree_of(destination), tree);
}

TEST_P(ExactRestoreTest, PermissionBitsAndTimesComeBack) {
    // About 10.4 billion seconds, more than a signed 64-bit count of nanoseconds since 1970 can
    // hold (about 9.2 billion seconds), so a detour through such a count would spoil the time.
    constexpr int64_t k_year_2300 = 10413792000;
    put(".env", "SECRET=1", k_time_one);
    put("configure", "#!/bin/sh\necho ok\n", 1000000000);
    put("far-future", "dated 2300", k_year_2300);
    // Set explicitly because the mode of a new file depends on the umask. Changing the mode leaves
    // the modification time from put() alone.
    fs::permissions(m_source / ".env", fs::perms(0600), fs::perm_options::replace);
    fs::permissions(m_source / "configure", fs::perms(0755), fs::perm_options::replace);
    fs::permissions(m_source / "far-future", fs::perms(0640), fs::perm_options::replace);
    Repository repo = add();
    backup_ok(repo, password());

    const std::map<std::string, std::pair<uint32_t, int64_t>> expected = {
        {".env", {0600, k_time_one}},
        {"configure", {0755, 1000000000}},
        {"far-future", {0640, k_year_2300}},
    };
    for (const FileRecord& record : latest_records(repo)) {
        // Checks the record apart from the restored file, so a wrong time can be traced to the
        // backup or to the restore. at() throws if a record names an unexpected path.
        EXPECT_EQ(record.mtime, expected.at(record.relative_path).second);
    }
    fs::path restored = restore_exactly(repo, latest(repo)->id);
    for (const auto& [name, mode_and_time] : expected) {
        SCOPED_TRACE(name);
        // The encrypted format carries no mode: such files come back owner-only.
        EXPECT_EQ(mode_of(restored / name), GetParam().encrypt ? 0600u : mode_and_time.first);
        EXPECT_EQ(mtime_of(restored / name), mode_and_time.second);
        if (!GetParam().encrypt) {
            // In plain modes the archived copy itself carries the source's bits, not just its
            // record.
            EXPECT_EQ(mode_of(archive_of(repo) / name), mode_and_time.first);
        }
    }
    // A change of mode alone is a change of the copy.
    fs::permissions(m_source / "configure", fs::perms(0700), fs::perm_options::replace);
    backup_ok(repo, password());
    restored = restore_exactly(repo, latest(repo)->id);
    EXPECT_EQ(mode_of(restored / "configure"), GetParam().encrypt ? 0600u : 0700u);
}

TEST_P(ExactRestoreTest, EachSessionRestoresItsOwnPermissionBits) {
    put("run.sh", "#!/bin/sh\n", k_time_one);
    put("key", "secret", k_time_one);
    Repository repo = add();
    // Only the bits change from session to session, never content or time.
    const std::vector<std::map<std::string, uint32_t>> rounds = {
        {{"run.sh", 0755}, {"key", 0600}},
        {{"run.sh", 0600}, {"key", 0644}},
        {{"run.sh", 0755}, {"key", 0644}},
    };
    std::vector<int64_t> ids;
    for (const auto& bits : rounds) {
        for (const auto& [name, mode] : bits) {
            fs::permissions(m_source / name, fs::perms(mode), fs::perm_options::replace);
        }
        backup_ok(repo, password());
        // ids and rounds share their index: ids[0] is the session taken with the bits of
        // rounds[0].
        ids.push_back(latest(repo)->id);
        for (const FileRecord& record : latest_records(repo)) {
            // Encrypted files come back owner-only: their records name no bits.
            EXPECT_EQ(record.permissions,
                      GetParam().encrypt ? std::nullopt
                                         : std::optional<uint32_t>(bits.at(record.relative_path)))
                << record.relative_path;
        }
    }
    for (size_t round = 0; round < rounds.size(); ++round) {
        // With three rounds only index 2 passes in one-way modes, as 2 + 1 equals the size.
        if (GetParam().one_way_sync && round + 1 != rounds.size()) {
            continue;
        }
        SCOPED_TRACE("session " + std::to_string(round + 1));
        const fs::path restored = restore_exactly(repo, ids[round]);
        for (const auto& [name, mode] : rounds[round]) {
            EXPECT_EQ(mode_of(restored / name), GetParam().encrypt ? 0600u : mode) << name;
        }
    }
    // What follows edits recorded bits and the modes of archived copies, which restores use in
    // plain modes alone.
    if (GetParam().encrypt) {
        return;
    }
    // A record written before records kept their bits names none: the copy's stand.
    exec("UPDATE file_records SET permissions = NULL");
    // 0640 appears in none of the rounds, so getting it back proves that the bits came from the
    // copy and not from a record.
    fs::permissions(archive_of(repo) / "key", fs::perms(0640), fs::perm_options::replace);
    EXPECT_EQ(mode_of(restore_exactly(repo, ids.back()) / "key"), 0640u);
    // The next run keeps such a copy and records the bits it stands for.
    fs::permissions(archive_of(repo) / "key", fs::perms(0644), fs::perm_options::replace);
    backup_ok(repo, password());
    for (const FileRecord& record : latest_records(repo)) {
        EXPECT_EQ(record.permissions,
                  std::optional<uint32_t>(rounds.back().at(record.relative_path)))
            << record.relative_path;
    }
    EXPECT_EQ(mode_of(archive_of(repo) / "key"), 0644u);
}

TEST_P(ExactRestoreTest, APathThatKeepsChangingKindIsPlacedRightEveryTime) {
    Repository repo = add();
    Sessions sessions;
    for (int round = 0; round < 12; ++round) {
        // Clears either kind, a file or a whole folder, and does nothing in round 0, when "x" does
        // not exist yet.
        fs::remove_all(m_source / "x");
        std::map<std::string, std::string> files;
        // Even rounds make "x" a file, odd rounds a folder with six files up to three folders
        // deep, so twelve rounds switch kind eleven times, in both directions.
        if (round % 2 == 0) {
            files["x"] = "x is a file, round " + std::to_string(round);
        } else {
            for (const char* inner : {"a/1", "a/2", "b/c/3", "d/4", "e/5", "f/g/h/6"}) {
                files[std::string("x/") + inner] = "round " + std::to_string(round) + " " + inner;
            }
        }
        for (const auto& [name, content] : files) {
            put(name, content, k_time_one + round);
        }
        backup_ok(repo, password());
        sessions[latest(repo)->id] = files;
    }
    expect_kept_sessions_restore(repo, sessions);
}

TEST_P(ExactRestoreTest, RestoreNeverWritesThroughLinksInTheDestination) {
    put("src/main.c", "int main;", k_time_one);
    put(".env", "SECRET=1", k_time_one);
    put("plain.txt", "plain", k_time_one);
    Repository repo = add();
    backup_ok(repo, password());
    const fs::path destination = m_dir / "dest";
    write_text(m_dir / "elsewhere/keep.txt", "not the restore's");
    write_text(m_dir / "victim", "must stay");
    fs::create_directories(destination);
    // Two kinds of link are set up: "src" stands where a folder of the path belongs, ".env" where
    // the file itself belongs. The first is refused, the second replaced.
    fs::create_symlink(m_dir / "elsewhere", destination / "src");
    fs::create_symlink(m_dir / "victim", destination / ".env");

    Result<RestoreOutcome> outcome = restore_archive(
        repo, latest(repo)->id, path_to_text(destination), archive_folder(), catalog(), password());

    ASSERT_TRUE(outcome.ok()) << outcome.error();
    // Exactly one problem is expected: the link at ".env" is not an error, and the refusal for
    // "src" does not stop the other files.
    EXPECT_EQ(outcome->problems,
              std::vector<std::string>{"Failed to restore 'src/main.c': Failed to create path: '" +
                                       path_to_text(destination / "src") +
                                       "' is a link or not a folder; a restore never follows "
                                       "links"});
    EXPECT_EQ(tree_of(m_dir / "elsewhere"), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(read_text(m_dir / "victim"), "must stay");
    // The link itself was replaced by a regular file. Had the restore opened and written it,
    // "victim" would now hold the secret line.
    EXPECT_FALSE(fs::is_symlink(destination / ".env"));
    EXPECT_EQ(read_text(destination / ".env"), "SECRET=1");
    EXPECT_EQ(read_text(destination / "plain.txt"), "plain");
}

INSTANTIATE_TEST_SUITE_P(Modes, ExactRestoreTest, ::testing::ValuesIn(k_modes), mode_name);

}  // namespace
}  // namespace kivo::test
