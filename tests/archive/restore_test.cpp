#include "archive/restore.h"

#include <gtest/gtest.h>

#include "backup_fixture.h"

namespace kivo::test {
namespace {

class RestoreTest : public BackupFixture {
  protected:
    Result<std::string> restore(const Repository& repository, int64_t session_id,
                                const fs::path& destination,
                                const std::optional<std::string>& password = std::nullopt) {
        return restore_archive(repository, session_id, path_to_text(destination),
                               path_to_text(m_target), catalog(), password);
    }

    void add_record(int64_t session_id, const std::string& relative_path) {
        exec(
            "INSERT INTO file_records (archive_id, relative_path, file_size, mtime, "
            "sha256_hash) VALUES (" +
            std::to_string(session_id) + ", '" + relative_path + "', 1, 1, 'x')");
    }
};

TEST_F(RestoreTest, RestoresTheLatestOrAChosenSessionByteForByte) {
    std::string binary("\x00\xff\x10\r\n\x00", 6);
    write_text(m_source / "a.bin", binary);
    write_text(m_source / "dir/sub/b.txt", "beta");
    write_text(m_source / "gone.txt", "only in the first session");
    Repository repo = add_repository("proj", false, false);
    backup_ok(repo);
    int64_t first_id = latest(repo)->id;
    fs::remove(m_source / "gone.txt");
    write_text(m_source / "dir/sub/b.txt", "beta, changed");
    backup_ok(repo);
    int64_t latest_id = latest(repo)->id;

    const fs::path destination = m_dir / "restore/deep/er";
    Result<std::string> latest_restore = restore(repo, latest_id, destination);
    ASSERT_TRUE(latest_restore.ok()) << latest_restore.error();
    EXPECT_EQ(*latest_restore,
              "Successfully restored 2 files to '" + path_to_text(destination) + "'.");
    EXPECT_EQ(tree_of(destination),
              (std::vector<std::string>{"a.bin", "dir", "dir/sub", "dir/sub/b.txt"}));
    EXPECT_EQ(read_text(destination / "a.bin"), binary);
    EXPECT_EQ(read_text(destination / "dir/sub/b.txt"), "beta, changed");

    // An older session brings back what it lists, with the newest copy of each path;
    // files already in the destination are replaced.
    write_text(destination / "a.bin", "stale");
    Result<std::string> first_restore = restore(repo, first_id, destination);
    ASSERT_TRUE(first_restore.ok()) << first_restore.error();
    EXPECT_EQ(*first_restore,
              "Successfully restored 3 files to '" + path_to_text(destination) + "'.");
    EXPECT_EQ(read_text(destination / "a.bin"), binary);
    EXPECT_EQ(read_text(destination / "gone.txt"), "only in the first session");
}

TEST_F(RestoreTest, SessionOfAnotherRepositoryRestoresNothing) {
    write_text(m_source / "a.txt", "this repository's copy");
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    auto other_id =
        kivo::add_repository(catalog(), "other", path_to_text(m_dir / "elsewhere"), false, true);
    ASSERT_TRUE(other_id.ok()) << other_id.error();
    exec("INSERT INTO archives (repo_id, timestamp, file_count, total_size) VALUES (" +
         std::to_string(*other_id) + ", '2026-01-01T00:00:00+00:00', 1, 1)");
    int64_t other_session = latest(Repository{.id = *other_id})->id;
    add_record(other_session, "a.txt");

    Result<std::string> restored = restore(repo, other_session, m_dir / "out");
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error(), "No files found in the specified archive session");
    EXPECT_FALSE(fs::exists(m_dir / "out/a.txt"));
}

TEST_F(RestoreTest, EncryptedRestoreNeedsTheRightPassword) {
    write_text(m_source / "a.txt", "alpha");
    write_text(m_source / "dir/empty", "");
    Repository repo = add_repository("sealed", true, true);
    backup_ok(repo, "right");
    int64_t session_id = latest(repo)->id;

    Result<std::string> restored = restore(repo, session_id, m_dir / "ok", "right");
    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_EQ(read_text(m_dir / "ok/a.txt"), "alpha");
    EXPECT_TRUE(fs::is_regular_file(m_dir / "ok/dir/empty"));
    EXPECT_EQ(fs::file_size(m_dir / "ok/dir/empty"), 0u);

    Result<std::string> wrong = restore(repo, session_id, m_dir / "wrong", "wrong");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error(), "AES-256-GCM decryption failed: check your password: aead::Error");
    EXPECT_TRUE(tree_of(m_dir / "wrong").size() <= 1u);
    EXPECT_FALSE(fs::exists(m_dir / "wrong/a.txt"));
    EXPECT_FALSE(fs::exists(m_dir / "wrong/dir/empty"));

    Result<std::string> none = restore(repo, session_id, m_dir / "none");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "Password is required for encrypted recovery");
}

TEST_F(RestoreTest, ReportsWhatCannotBeRestored) {
    write_text(m_source / "a.txt", "alpha");
    write_text(m_source / "sub/b.txt", "beta");
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    int64_t session_id = latest(repo)->id;

    Result<std::string> no_session = restore(repo, session_id + 100, m_dir / "made/by/restore");
    ASSERT_FALSE(no_session.ok());
    EXPECT_EQ(no_session.error(), "No files found in the specified archive session");
    EXPECT_TRUE(fs::is_directory(m_dir / "made/by/restore"));

    write_text(m_dir / "a-file", "");
    Result<std::string> no_destination = restore(repo, session_id, m_dir / "a-file/below");
    ASSERT_FALSE(no_destination.ok());
    EXPECT_EQ(no_destination.error(),
              "Failed to create restore destination folder: Not a directory (os error 20)");

    // A file where a restored file's folder belongs; a folder where a restored file belongs.
    write_text(m_dir / "blocked-folder/sub", "in the way");
    Result<std::string> no_folder = restore(repo, session_id, m_dir / "blocked-folder");
    ASSERT_FALSE(no_folder.ok());
    EXPECT_EQ(no_folder.error(), "Failed to create path: Not a directory (os error 20)");
    fs::create_directories(m_dir / "blocked-file/a.txt/inside");
    Result<std::string> no_file = restore(repo, session_id, m_dir / "blocked-file");
    ASSERT_FALSE(no_file.ok());
    EXPECT_EQ(no_file.error(), "Failed to restore file: Invalid argument (os error 22)");

    fs::remove(archive_of(repo) / "sub/b.txt");
    Result<std::string> missing_copy = restore(repo, session_id, m_dir / "partial");
    ASSERT_FALSE(missing_copy.ok());
    EXPECT_EQ(missing_copy.error(),
              "Backup file '" + path_to_text(archive_of(repo) / "sub/b.txt") + "' not found");

    fs::remove_all(archive_of(repo));
    Result<std::string> no_archive = restore(repo, session_id, m_dir / "partial");
    ASSERT_FALSE(no_archive.ok());
    EXPECT_EQ(no_archive.error(),
              "Backup source folder '" + path_to_text(archive_of(repo)) + "' does not exist");
}

TEST_F(RestoreTest, MissingEncryptedCopyIsNamedByItsStorageName) {
    write_text(m_source / "a.txt", "alpha");
    Repository repo = add_repository("sealed", true, true);
    backup_ok(repo, "pw");
    fs::path sealed = archive_of(repo) / encrypted_file_name("a.txt");
    fs::rename(sealed, m_dir / "moved-away");

    Result<std::string> restored = restore(repo, latest(repo)->id, m_dir / "out", "pw");

    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error(), "Encrypted backup file '" + path_to_text(sealed) + "' not found");
}

TEST_F(RestoreTest, RefusesRecordPathsThatLeaveTheDestination) {
    write_text(m_source / "a.txt", "alpha");
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    // Copies placed where an unguarded join would find them.
    write_text(m_target / "escape.txt", "archived outside");

    for (const char* unsafe : {"../escape.txt", "../../escape.txt", "sub/../../escape.txt",
                               "/tmp/kivo-escape.txt", "./a.txt", ""}) {
        SCOPED_TRACE(unsafe);
        int64_t session_id = *create_archive_session(catalog(), repo.id, 2, 0, std::nullopt);
        add_record(session_id, "a.txt");
        add_record(session_id, unsafe);
        const fs::path destination = m_dir / "restore/inner";

        Result<std::string> restored = restore(repo, session_id, destination);

        ASSERT_FALSE(restored.ok());
        EXPECT_EQ(restored.error(), std::string("Unsafe path in archive record: '") + unsafe + "'");
        EXPECT_EQ(read_text(destination / "a.txt"), "alpha");
        EXPECT_EQ(tree_of(m_dir / "restore"), (std::vector<std::string>{"inner", "inner/a.txt"}));
        EXPECT_FALSE(fs::exists(m_dir / "escape.txt"));
        EXPECT_FALSE(fs::exists("/tmp/kivo-escape.txt"));
        fs::remove_all(m_dir / "restore");
    }
}

}  // namespace
}  // namespace kivo::test
