#include "archive/archive_folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "archive/repository_name.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

TEST(ArchiveFolderNames, EachNameAtTheTopIsRecognisedAsWhatKivoMadeItFor) {
    struct Case {
        const char* name;
        std::optional<ArchiveEntryKind> kind;
        const char* repository = "";
        const char* timestamp = "";
    };
    using K = ArchiveEntryKind;
    const Case cases[] = {
        // Ours, spelt as Kivo writes them.
        {"kivo.db", K::catalog},
        {"kivo.db-journal", K::catalog_journal},
        {"kivo.db-wal", K::catalog_journal},
        {"kivo.db-shm", K::catalog_journal},
        {"kivo.lock", K::lock},
        {".tmp_kivo_backup_20261216233001_proj", K::staging_folder, "proj", "20261216233001"},
        {".tmp_kivo_backup_20261216233001_my_old_repo", K::staging_folder, "my_old_repo",
         "20261216233001"},
        {".tmp_kivo_backup_20261216233001_\xC3\xA9t\xC3\xA9", K::staging_folder,
         "\xC3\xA9t\xC3\xA9", "20261216233001"},
        {".kivo-tmp-1234-0", K::temporary},
        // Look-alikes that Kivo never makes.
        {"Kivo.db", std::nullopt},
        {"KIVO.LOCK", std::nullopt},
        {"kivo.db.bak", std::nullopt},
        {"kivo.db-", std::nullopt},
        {"kivo.lock2", std::nullopt},
        {"kivo.toml", std::nullopt},
        {".tmp_kivo_backup_", std::nullopt},
        {".tmp_kivo_backup_20261216233001_", std::nullopt},
        {".tmp_kivo_backup_2026121623300_proj", std::nullopt},
        {".tmp_kivo_backup_2026121623300x_proj", std::nullopt},
        {".tmp_kivo_backup_20261216233001proj", std::nullopt},
        {".TMP_KIVO_BACKUP_20261216233001_proj", std::nullopt},
        {".kivo-tmp-", std::nullopt},
        {".kivo-restore-12-3", std::nullopt},  // only ever in a restore's destination
        {".kivo-versions", std::nullopt},      // only ever inside a repository's folder
        // Others: repository folders and strangers.
        {"proj", std::nullopt},
        {"kivo", std::nullopt},
        {"lost+found", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ArchiveEntryName> parsed = parse_archive_entry_name(c.name);
        ASSERT_EQ(parsed.has_value(), c.kind.has_value());
        if (!parsed) {
            continue;
        }
        EXPECT_EQ(parsed->kind, *c.kind);
        EXPECT_EQ(parsed->repository, c.repository);
        EXPECT_EQ(parsed->timestamp, c.timestamp);
    }
}

// The name rule and the recognition read one list: every name Kivo keeps at
// the top of the archive folder, and every name it makes there, is refused as
// a repository name, so no repository's folder can be taken for one of them.
TEST(ArchiveFolderNames, NoRepositoryMayBeCalledLikeAnEntryOfKivosOwn) {
    std::vector<std::string> ours(std::begin(k_archive_own_names), std::end(k_archive_own_names));
    ours.push_back(".tmp_kivo_backup_20261216233001_proj");
    ours.push_back(".kivo-tmp-1234-0");
    for (const std::string& name : ours) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(parse_archive_entry_name(name).has_value());
        EXPECT_FALSE(check_repository_name_shape(name).ok());
    }
}

TEST(ArchiveFolder, GivesALayoutOnlyForANameThatPassesTheNameRule) {
    const ArchiveFolder folder(fs::path("archive"));
    EXPECT_EQ(folder.catalog_path(), fs::path("archive") / "kivo.db");
    EXPECT_EQ(folder.lock_path(), fs::path("archive") / "kivo.lock");

    Result<ArchiveLayout> layout = folder.layout("proj", false);
    ASSERT_TRUE(layout.ok()) << layout.error();
    EXPECT_EQ(layout->folder(), fs::path("archive") / "proj");
    EXPECT_EQ(layout->versions_folder(), fs::path("archive") / "proj" / ".kivo-versions");
    EXPECT_EQ(layout->journal_path(), fs::path("archive") / "proj" / ".kivo-versions" / "placing");
    EXPECT_TRUE(layout->is_staging_name(".tmp_kivo_backup_20261216233001_proj"));
    EXPECT_FALSE(layout->is_staging_name(".tmp_kivo_backup_20261216233001_proj2"));

    for (const char* name : {"../victim", "kivo.db", ".tmp_kivo_backup_x", "a/b", ""}) {
        SCOPED_TRACE(name);
        Result<ArchiveLayout> refused = folder.layout(name, false);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), check_repository_name_shape(name).error());
    }
}

// Writing needs the lock: while one WritableArchive of a folder lives, no
// second one can be made, whoever asks, and the refusal is the busy text.
TEST(WritableArchive, CannotBeMadeWhileTheLockIsHeldAndIsMadeAgainOnceItIsGiven) {
    test::TempDir dir;
    const ArchiveFolder folder(dir.path());
    const std::string busy = "Another kivo process (pid " + std::to_string(process_id()) +
                             ") is working on the archive folder '" + path_to_text(dir.path()) +
                             "'; try again when it has finished.";
    {
        Result<WritableArchive> first = WritableArchive::open(folder);
        ASSERT_TRUE(first.ok()) << first.error();
        EXPECT_EQ(first->root(), dir.path());

        Result<WritableArchive> second = WritableArchive::open(folder);
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.error(), busy);

        // Moved, it still holds the lock.
        WritableArchive moved = std::move(first).value();
        Result<WritableArchive> third = WritableArchive::open(folder);
        ASSERT_FALSE(third.ok());
        EXPECT_EQ(third.error(), busy);
    }
    Result<WritableArchive> again = WritableArchive::open(folder);
    EXPECT_TRUE(again.ok()) << again.error();
}

}  // namespace
}  // namespace kivo
