// Making folders with their parents, removing single entries, setting
// permission bits and telling whether anything is at a name, also past 260 characters, the old
// limit of the Windows file functions.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/dir_list.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/text.h"
#include "support/listed_kind.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// Makes a symbolic link, one to a folder when `to_folder`; false where
// the system or the standard library makes none.
bool made_link(const fs::path& target, const fs::path& link, bool to_folder) {
    // With an error code the calls report failure without throwing, so a test can skip where links
    // cannot be made.
    std::error_code ec;
    if (to_folder) {
        fs::create_directory_symlink(target, link, ec);
    } else {
        fs::create_symlink(target, link, ec);
    }
    return !ec;
}

const char k_no_links[] = "no symbolic links can be made on this system";

#ifdef _WIN32
// The expected texts are built by os_error_text from the platform's own codes, so the tests hold
// whatever wording or language the system uses.
const std::string k_not_a_folder = os_error_text(267);      // ERROR_DIRECTORY
const std::string k_already_exists = os_error_text(183);    // ERROR_ALREADY_EXISTS
const std::string k_folder_not_empty = os_error_text(145);  // ERROR_DIR_NOT_EMPTY
#else
const std::string k_not_a_folder = os_error_text(ENOTDIR);
const std::string k_already_exists = os_error_text(EEXIST);
const std::string k_folder_not_empty = os_error_text(ENOTEMPTY);
#endif

// Six levels of 60 characters below `base`: well past 260 in all.
fs::path deep_path(const fs::path& base) {
    // Each level adds a separator and 60 letters, so the six add 366 characters. The length comes
    // from the depth: no single name gets near the usual limit of 255 for one component.
    fs::path path = base;
    for (char letter : {'a', 'b', 'c', 'd', 'e', 'f'}) {
        path /= std::string(60, letter);
    }
    return path;
}

using test::kind_at;

TEST(MakeFolders, MakesEveryMissingFolderPastTheOldPathLimit) {
    test::TempDir dir;
    const fs::path deep = deep_path(dir / "top");
    // Makes sure the path really is past the old limit; otherwise the test would pass without
    // trying it.
    ASSERT_GT(deep.native().size(), 300u);
    // The result answers two questions: whether the call worked, and, as its value, whether a
    // folder had to be made.
    Result<bool> made = make_folders(deep);
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(*made);
    EXPECT_EQ(kind_at(deep), FolderEntry::Kind::directory);
    ASSERT_TRUE(write_file(deep / "file.txt", "bytes"));
    EXPECT_EQ(read_file(deep / "file.txt").value(), "bytes");

    // Made already: nothing to do, and it says so.
    made = make_folders(deep);
    ASSERT_TRUE(made) << made.error();
    EXPECT_FALSE(*made);
    // A trailing separator names the same folder.
    made = make_folders(deep / "");
    ASSERT_TRUE(made) << made.error();
    EXPECT_FALSE(*made);
}

TEST(MakeFolders, AFileWhereAFolderIsNeededFailsWithTheOsText) {
    test::TempDir dir;
    const fs::path deep = deep_path(dir / "top");
    // Only the parents are made, so that a file can take the last name.
    ASSERT_TRUE(make_folders(deep.parent_path()));
    ASSERT_TRUE(write_file(deep, "a file"));
    struct Case {
        const char* name;
        fs::path folder;
    };
    // The second path has to go through the file, and two more levels would have to be made below
    // it. Both cases must give the same error.
    const Case cases[] = {
        {"the folder itself", deep},
        {"a folder on the way", deep / "below" / "further"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<bool> made = make_folders(c.folder);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), k_not_a_folder);
        // Neither attempt may replace or empty the file that stood in the way.
        EXPECT_EQ(read_file(deep).value(), "a file");
    }
}

TEST(MakeFolders, ALinkThatLeadsNowhereIsNotFollowed) {
    test::TempDir dir;
    if (!made_link(dir / "target", dir / "link", true)) {
        GTEST_SKIP() << k_no_links;
    }
    // The link takes the name but no folder is behind it. Following it would make "target"
    // somewhere the caller did not name, so the call has to fail and leave "target" unmade.
    Result<bool> made = make_folders(dir / "link");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), k_already_exists);
    EXPECT_FALSE(kind_at(dir / "target"));
}

TEST(RemoveEntry, RemovesOneEntryPastTheOldPathLimit) {
    test::TempDir dir;
    const fs::path deep = deep_path(dir / "top");
    // Makes `deep` as well, which the files below need.
    ASSERT_TRUE(make_folders(deep / "empty"));
    ASSERT_TRUE(write_file(deep / "file.txt", "bytes"));
    ASSERT_TRUE(write_file(deep / "read-only.txt", "bytes"));
    {
        // The block ends the handle's life before the removals start, since on Windows an open
        // handle can keep a file from being deleted.
        Result<File> file = File::open_read(deep / "read-only.txt");
        ASSERT_TRUE(file) << file.error();
        // Takes away every write bit. Windows refuses a plain delete of a read-only file, while
        // POSIX systems look at the folder's permissions instead.
        ASSERT_TRUE(file->set_permissions(0444));
    }
    // "missing" was never made: removing what is not there counts as success, so a removal can be
    // repeated.
    for (const char* name : {"file.txt", "read-only.txt", "empty", "missing"}) {
        SCOPED_TRACE(name);
        Status removed = remove_entry(deep / name);
        EXPECT_TRUE(removed) << removed.error();
        EXPECT_FALSE(kind_at(deep / name));
    }
    // The entries are gone but the folder that held them stays and can still be listed.
    EXPECT_TRUE(list_folder(deep).value().empty());
}

TEST(RemoveEntry, AFolderWithEntriesStaysAndFailsWithTheOsText) {
    test::TempDir dir;
    const fs::path deep = deep_path(dir / "top");
    ASSERT_TRUE(make_folders(deep));
    ASSERT_TRUE(write_file(deep / "keep.txt", "keep"));
    // Removal is not recursive: one file inside is enough to make it fail, and that file must
    // survive the attempt.
    Status removed = remove_entry(deep);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), k_folder_not_empty);
    EXPECT_EQ(read_file(deep / "keep.txt").value(), "keep");
}

TEST(RemoveEntry, AFileWhereAFolderOnTheWayWasCountsAsGone) {
    test::TempDir dir;
    ASSERT_TRUE(write_file(dir / "was-a-folder", "now a file"));
    // The path leads through a plain file, which POSIX systems report as "not a directory" and not
    // as "no such file". Either way nothing can be at that name, so it counts as removed.
    Status removed = remove_entry(dir / "was-a-folder" / "copy.txt");
    EXPECT_TRUE(removed) << removed.error();
    EXPECT_EQ(read_file(dir / "was-a-folder").value(), "now a file");
}

TEST(RemoveEntry, ALinkGoesButNeverWhatItNames) {
    test::TempDir dir;
    ASSERT_TRUE(make_folders(dir / "outside"));
    ASSERT_TRUE(write_file(dir / "outside" / "keep.txt", "keep"));
    if (!made_link(dir / "outside", dir / "link", true)) {
        GTEST_SKIP() << k_no_links;
    }
    Status removed = remove_entry(dir / "link");
    EXPECT_TRUE(removed) << removed.error();
    EXPECT_FALSE(kind_at(dir / "link"));
    // Reading the file through its real path shows that only the link was removed, not the folder
    // behind it or its content.
    EXPECT_EQ(read_file(dir / "outside" / "keep.txt").value(), "keep");
}

TEST(SetPermissions, TakesAndGivesBackTheWriteBitPastTheOldPathLimit) {
    test::TempDir dir;
    const fs::path deep = deep_path(dir / "top");
    ASSERT_TRUE(make_folders(deep));
    const fs::path file = deep / "key.txt";
    ASSERT_TRUE(write_file(file, "secret"));
    // The order matters: 0400 takes the write bit away and 0600 gives it back, which also leaves
    // the file writable for the removal below.
    for (unsigned mode : {0400u, 0600u}) {
        Status set = set_permissions(file, mode);
        ASSERT_TRUE(set) << set.error();
        Result<FileInfo> info = file_info(file, LinkPolicy::refuse);
        ASSERT_TRUE(info) << info.error();
        // Only the owner's write bit is compared, because Windows keeps little more than a
        // read-only flag. 0400 & 0200 gives 0, and 0600 & 0200 gives 0200.
        EXPECT_EQ(info->permissions & 0200, mode & 0200) << std::oct << mode;
    }
    ASSERT_TRUE(remove_entry(file));
    Status missing = set_permissions(file, 0600);
    ASSERT_FALSE(missing);
    // The failed call must not have created the file.
    EXPECT_TRUE(is_absent(file));
}

TEST(IsAbsent, TellsNothingAtANameFromAnythingThereAlsoPastTheOldPathLimit) {
    test::TempDir dir;
    const fs::path deep = deep_path(dir / "top");
    ASSERT_TRUE(make_folders(deep));
    ASSERT_TRUE(write_file(deep / "file.txt", "here"));
    ASSERT_TRUE(write_file(dir / "was-a-folder", "now a file"));
    struct Case {
        fs::path path;
        bool absent;
    };
    // A name counts as absent even when its parent folder is missing or is a plain file; the
    // caller need not check the way there first.
    const Case cases[] = {
        {deep / "file.txt", false},
        {deep, false},
        {deep / "nothing.txt", true},
        {deep / "no-folder" / "nothing.txt", true},
        {dir / "was-a-folder" / "copy.txt", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_absent(c.path), c.absent) << path_to_text(c.path);
    }
}

TEST(IsAbsent, ALinkThatLeadsNowhereIsSomething) {
    test::TempDir dir;
    if (!made_link(dir / "nowhere", dir / "dangling", false)) {
        GTEST_SKIP() << k_no_links;
    }
    // Asking about the link's target would say absent here, yet the name is taken and a new entry
    // could not be made there.
    EXPECT_FALSE(is_absent(dir / "dangling"));
}

}  // namespace
}  // namespace kivo
