// A tree whose paths pass 260 characters, the old limit of the Windows file
// functions, backed up and restored whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/restore.h"
#include "backup_fixture.h"
#include "platform/dir_list.h"

namespace kivo::test {
namespace {

class DeepTreeTest : public BackupFixture {};

TEST_F(DeepTreeTest, PathsPast260CharactersAreBackedUpAndRestored) {
    // Made one folder at a time: each step stays within what every file
    // function takes, the whole path does not.
    fs::path relative;
    for (char letter : {'a', 'b', 'c', 'd'}) {
        relative /= std::string(70, letter);
        fs::create_directories(m_source / relative);
    }
    const fs::path deep_file = relative / "deep-\xC3\xA9.txt";
    ASSERT_GT(path_to_text(m_source / deep_file).size(), 300u);
    write_text(m_source / deep_file, "deep bytes");
    write_text(m_source / "top.txt", "top bytes");

    Repository repo = add_repository("deep", false, true);
    backup_ok(repo);
    EXPECT_EQ(latest_records(repo).size(), 2u);
    EXPECT_EQ(read_text(archive_of(repo) / deep_file), "deep bytes");
    // The staging folder went once the copies were in place.
    Result<std::vector<FolderEntry>> top = list_folder(m_target);
    ASSERT_TRUE(top.ok()) << top.error();
    for (const FolderEntry& entry : *top) {
        EXPECT_FALSE(path_to_text(entry.name).starts_with(".tmp_kivo_backup_")) << entry.name;
    }

    const fs::path destination = m_dir / "restored";
    Result<RestoreOutcome> restored = restore_archive(
        repo, latest(repo)->id, path_to_text(destination), archive_folder(), catalog(), {});
    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_TRUE(restored->ok()) << restored->problems.front();
    EXPECT_EQ(read_text(destination / deep_file), "deep bytes");
    EXPECT_EQ(read_text(destination / "top.txt"), "top bytes");

    // A one-way run deletes the deep copy and prunes its folders once the
    // source lost it.
    fs::remove(m_source / deep_file);
    backup_ok(repo);
    EXPECT_FALSE(fs::exists(archive_of(repo) / relative.begin()->string()));
}

}  // namespace
}  // namespace kivo::test
