// Paths past 260 characters, the old limit of the Windows file functions, in
// every place the engine makes or removes folders and files: one-way deletion,
// a change of kind, encrypted copies, the catalog and configuration folders.
// Files here are made and examined through the platform layer, which works
// past that limit on Windows, where the standard library does not.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "archive/restore.h"
#include "backup_fixture.h"
#include "config/config.h"
#include "platform/dir_list.h"
#include "platform/fs.h"
#include "support/env_guard.h"
#include "support/listed_kind.h"

namespace kivo::test {
namespace {

// Four levels of 70 characters: past 260 below any base.
fs::path deep_relative() {
    fs::path relative;
    for (char letter : {'a', 'b', 'c', 'd'}) {
        relative /= std::string(70, letter);
    }
    return relative;
}

void put_file(const fs::path& path, const std::string& bytes) {
    Result<bool> made = make_folders(path.parent_path());
    ASSERT_TRUE(made) << made.error();
    Status written = write_file(path, bytes);
    ASSERT_TRUE(written) << written.error();
}

using test::kind_at;

std::string content_of(const fs::path& path) {
    Result<std::string> content = read_file(path);
    EXPECT_TRUE(content) << path_to_text(path) << ": " << content.error();
    return content ? *content : std::string();
}

class LongPathTest : public BackupFixture {
  protected:
    // Restores the latest session of `repository` into a new folder and
    // returns that folder.
    fs::path restore_latest(const Repository& repository, const std::string& folder_name,
                            const std::optional<std::string>& password = std::nullopt) {
        const fs::path destination = m_dir / folder_name;
        std::optional<ArchiveSession> session = latest(repository);
        EXPECT_TRUE(session.has_value());
        if (!session) {
            return destination;
        }
        Result<RestoreOutcome> restored =
            restore_archive(repository, session->id, path_to_text(destination), archive_folder(),
                            catalog(), password);
        EXPECT_TRUE(restored.ok()) << restored.error();
        if (restored) {
            EXPECT_TRUE(restored->ok()) << restored->problems.front();
        }
        return destination;
    }

    // A deep file becomes a folder, then a file again; after each run the
    // archive and a restore of the latest session hold what the source held.
    void check_changes_of_kind(bool one_way) {
        const fs::path node = deep_relative() / "node";
        struct Step {
            const char* name;
            bool folder;  // node is a folder holding inner.txt, else a file
            std::string bytes;
        };
        const Step steps[] = {
            {"a file", false, "file bytes"},
            {"a folder", true, "inner bytes"},
            {"a file again", false, "file bytes again"},
        };
        Repository repo = add_repository("kinds", false, one_way);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            ASSERT_TRUE(delete_tree(m_source / node));
            put_file(step.folder ? m_source / node / "inner.txt" : m_source / node, step.bytes);
            backup_ok(repo);
            EXPECT_TRUE(m_warnings.empty()) << m_warnings.front();
            const fs::path copy = archive_of(repo) / node;
            const fs::path restored = restore_latest(repo, std::string("restored-") + step.name);
            if (step.folder) {
                EXPECT_EQ(kind_at(copy), FolderEntry::Kind::directory);
                EXPECT_EQ(content_of(copy / "inner.txt"), step.bytes);
                EXPECT_EQ(content_of(restored / node / "inner.txt"), step.bytes);
            } else {
                EXPECT_EQ(kind_at(copy), FolderEntry::Kind::regular);
                EXPECT_EQ(content_of(copy), step.bytes);
                EXPECT_EQ(content_of(restored / node), step.bytes);
            }
        }
    }
};

TEST_F(LongPathTest, OneWayRunDeletesACopyPastTheOldPathLimit) {
    const fs::path deep = deep_relative();
    put_file(m_source / deep / "gone.txt", "gone bytes");
    put_file(m_source / deep / "kept.txt", "kept bytes");
    ASSERT_GT(path_to_text(m_target / "one-way" / deep / "gone.txt").size(), 300u);
    Repository repo = add_repository("one-way", false, true);
    backup_ok(repo);
    ASSERT_EQ(kind_at(archive_of(repo) / deep / "gone.txt"), FolderEntry::Kind::regular);

    ASSERT_TRUE(remove_entry(m_source / deep / "gone.txt"));
    backup_ok(repo);
    EXPECT_TRUE(m_warnings.empty()) << m_warnings.front();
    EXPECT_FALSE(kind_at(archive_of(repo) / deep / "gone.txt"));
    EXPECT_EQ(content_of(archive_of(repo) / deep / "kept.txt"), "kept bytes");
    EXPECT_EQ(latest_records(repo).size(), 1u);
}

TEST_F(LongPathTest, AFileBecomesAFolderAndBackPastTheOldPathLimit) {
    check_changes_of_kind(false);
}

TEST_F(LongPathTest, AFileBecomesAFolderAndBackPastTheOldPathLimitOneWay) {
    check_changes_of_kind(true);
}

TEST_F(LongPathTest, EncryptedBackupAndRestorePastTheOldPathLimit) {
    const fs::path deep_file = deep_relative() / "secret-\xC3\xA9.txt";
    put_file(m_source / deep_file, "secret bytes");
    put_file(m_source / "top.txt", "top bytes");
    const std::string password = "p\xC3\xA4sswort";
    Repository repo = add_repository("sealed", true, false);
    backup_ok(repo, password);
    EXPECT_EQ(latest_records(repo).size(), 2u);

    const fs::path restored = restore_latest(repo, "restored", password);
    ASSERT_GT(path_to_text(restored / deep_file).size(), 300u);
    EXPECT_EQ(content_of(restored / deep_file), "secret bytes");
    EXPECT_EQ(content_of(restored / "top.txt"), "top bytes");

    // A second run finds the deep file unchanged and keeps its copy.
    backup_ok(repo, password);
    EXPECT_TRUE(m_warnings.empty()) << m_warnings.front();
    const fs::path again = restore_latest(repo, "restored-again", password);
    EXPECT_EQ(content_of(again / deep_file), "secret bytes");
}

TEST_F(LongPathTest, AnArchiveFolderPastTheOldPathLimitInsideTheRepositoryIsNeverWalked) {
    // The repository's path is short and the archive folder's long: Windows
    // hands the two back in different forms, and the walk must still know the
    // archive folder when it meets it, or the archive is copied into itself.
    const fs::path archive = m_source / deep_relative() / "archive";
    put_file(m_source / "own.txt", "own");
    put_file(archive / "stray.txt", "already in the archive");
    Repository repo = add_repository("inner", false, false);
    Result<BackupSummary> ran =
        run_backup(repo, writable(archive), {}, catalog(), std::nullopt,
                   [this](const std::string& line) { m_warnings.push_back(line); });
    ASSERT_TRUE(ran.ok()) << ran.error();
    std::vector<std::string> paths;
    for (const FileRecord& record : latest_records(repo)) {
        paths.push_back(record.relative_path);
    }
    EXPECT_EQ(paths, std::vector<std::string>{"own.txt"});
}

TEST_F(LongPathTest, CatalogFolderIsMadePastTheOldPathLimit) {
    const fs::path folder = m_dir / deep_relative() / "archive";
    ASSERT_GT(path_to_text(folder).size(), 300u);
    Result<Catalog> opened = open_catalog(path_to_text(folder), [](const std::string&) {});
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(kind_at(folder / "kivo.db"), FolderEntry::Kind::regular);
}

TEST_F(LongPathTest, ConfigurationIsSavedAndLoadedPastTheOldPathLimit) {
    const fs::path home = m_dir / deep_relative() / "home";
    ASSERT_GT(path_to_text(home).size(), 300u);
    EnvGuard home_env("HOME", path_to_text(home));
    EnvGuard profile_env("USERPROFILE", std::nullopt);
    AppConfig config = default_config();
    config.target_dir = path_to_text(m_target);
    Status saved = save_config(config);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(content_of(home / ".kivo" / "kivo.toml"), serialize_config(config).value());
    // Read back, not taken for a missing file (whose defaults a later save
    // would write over it).
    Result<AppConfig> loaded = load_config();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded->target_dir, config.target_dir);
}

}  // namespace
}  // namespace kivo::test
