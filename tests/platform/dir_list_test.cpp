/*
 * Builds real folder trees in a temporary folder and checks how they are listed, walked, copied
 * over and deleted. The link tests keep a folder outside the tree and link to it from inside, so a
 * walk that followed the link would find an extra file and a delete would lose one. They skip
 * themselves where no such link can be made. The other cases cover names outside ASCII, missing
 * paths, read-only files and paths longer than Windows long allowed.
 */
#include "platform/dir_list.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/text.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// The map sorts by name, so comparisons do not depend on the order in which the system yields the
// entries. A failed listing is recorded as a failure and gives an empty map.
std::map<std::string, FolderEntry::Kind> listing(const fs::path& folder) {
    auto entries = list_folder(folder);
    EXPECT_TRUE(entries) << (entries ? "" : entries.error());
    std::map<std::string, FolderEntry::Kind> kinds;
    if (entries) {
        for (const FolderEntry& entry : *entries) {
            kinds[path_to_text(entry.name)] = entry.kind;
        }
    }
    return kinds;
}

// A folder link; false where this process cannot make one (GCC's library has
// no symbolic links on Windows, and Wine has no junctions to make one with).
bool make_folder_link(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    // The overload with an error code does not throw, so a system without links leads to a skipped
    // test and not to an exception.
    fs::create_directory_symlink(target, link, ec);
    return !ec;
}

// A chain of folders whose full path is well past 260 characters.
fs::path deep_folder(const fs::path& base) {
    fs::path folder = base;
    fs::create_directory(folder);
    for (int level = 0; level < 6; ++level) {
        // Six levels of 60 characters and a separator add 366 characters to the base, while each
        // single name stays well below the usual limit of 255.
        folder /= std::string(60, static_cast<char>('a' + level));
        std::error_code ec;
        fs::create_directory(folder, ec);
        EXPECT_FALSE(ec) << ec.message();
    }
    return folder;
}

TEST(DirList, ListsNamesWithTheirKindsWithoutDotEntries) {
    test::TempDir dir;
    test::write_text(dir / "file.txt", "x");
    test::write_text(dir / "sub" / "inner.txt", "y");
    // The name goes to the system through path_from_text and comes back through path_to_text in
    // listing, so its UTF-8 bytes must survive both ways.
    test::write_text(dir / path_from_text("\xC3\x9Cn\xC3\xAF-\xE6\x97\xA5\xE6\x9C\xAC.txt"), "z");
    // Only the folder's own level is listed: inner.txt, one level down, is not expected.
    auto kinds = listing(dir.path());
    std::map<std::string, FolderEntry::Kind> expected{
        {"file.txt", FolderEntry::Kind::regular},
        {"sub", FolderEntry::Kind::directory},
        {"\xC3\x9Cn\xC3\xAF-\xE6\x97\xA5\xE6\x9C\xAC.txt", FolderEntry::Kind::regular},
    };
    EXPECT_EQ(kinds, expected);
}

TEST(DirList, MissingFolderFailsWithTheOsText) {
    test::TempDir dir;
    auto entries = list_folder(dir / "missing");
    ASSERT_FALSE(entries);
#ifdef _WIN32
    // FindFirstFileExW reports the folder of its "*" pattern as a missing path.
    EXPECT_EQ(entries.error(), os_error_text(3));
#else
    // The system's own text is expected, without the path or a prefix added to it.
    EXPECT_EQ(entries.error(), os_error_text(ENOENT));
#endif
}

TEST(DirList, FolderLinkIsListedAsLinkAndNotEntered) {
    test::TempDir dir;
    test::write_text(dir / "outside" / "keep.txt", "keep");
    fs::create_directory(dir / "tree");
    if (!make_folder_link(dir / "outside", dir / "tree" / "link")) {
        GTEST_SKIP() << "no folder links can be made on this system";
    }
    EXPECT_TRUE(is_link(dir / "tree" / "link"));
    EXPECT_FALSE(is_link(dir / "outside"));
    EXPECT_EQ(listing(dir / "tree"),
              (std::map<std::string, FolderEntry::Kind>{{"link", FolderEntry::Kind::link}}));
    // The walk neither enters the link, which would find keep.txt, nor counts the link itself as a
    // file.
    auto files = list_files_below(dir / "tree");
    ASSERT_TRUE(files);
    EXPECT_TRUE(files->empty());
}

TEST(DirList, DeleteTreeRemovesALinkButNeverWhatItNames) {
    test::TempDir dir;
    test::write_text(dir / "outside" / "keep.txt", "keep");
    test::write_text(dir / "tree" / "own.txt", "own");
    if (!make_folder_link(dir / "outside", dir / "tree" / "link")) {
        GTEST_SKIP() << "no folder links can be made on this system";
    }
    // The link is removed as an entry of the tree. A delete that went through it would have
    // emptied the folder outside first.
    ASSERT_TRUE(delete_tree(dir / "tree"));
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(test::read_text(dir / "outside" / "keep.txt"), "keep");
}

// A missing path already is in the wanted state, so callers need not check for it first.
TEST(DirList, DeleteTreeOfAMissingPathSucceeds) {
    test::TempDir dir;
    EXPECT_TRUE(delete_tree(dir / "missing"));
}

TEST(DirList, ReadOnlyFileIsDeleted) {
    test::TempDir dir;
    test::write_text(dir / "tree" / "copy.txt", "x");
    {
        // The inner block ends the file object before the delete, since an open file can block its
        // own removal on Windows. A read-only attribute blocks it there too, while POSIX systems
        // look at the permissions of the folder.
        auto file = File::open_read(dir / "tree" / "copy.txt");
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->set_permissions(0444));
    }
    ASSERT_TRUE(delete_tree(dir / "tree"));
    EXPECT_FALSE(fs::exists(dir / "tree"));
}

TEST(DirList, FoldersPastTheOldPathLimitAreListedAndDeleted) {
    test::TempDir dir;
    fs::path deep = deep_folder(dir / "deep");
    // Makes sure that the path really is past the old limit; otherwise the checks below would
    // prove nothing about it.
    ASSERT_GT(deep.native().size(), 300u);
    ASSERT_TRUE(write_file(deep / "file.txt", "bytes"));
    // A second file one level up, so that the walk has to find files at two depths, which gives
    // the count of 2.
    ASSERT_TRUE(write_file(deep.parent_path() / "beside.txt", "bytes"));
    EXPECT_EQ(listing(deep),
              (std::map<std::string, FolderEntry::Kind>{{"file.txt", FolderEntry::Kind::regular}}));
    auto files = list_files_below(dir / "deep");
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), 2u);
    ASSERT_TRUE(delete_tree(dir / "deep"));
    EXPECT_FALSE(fs::exists(dir / "deep"));
}

TEST(DirList, CopyReplacesAnExistingFile) {
    test::TempDir dir;
    test::write_text(dir / "from", "new bytes");
    test::write_text(dir / "to", "old bytes that are longer");
    // The old text is longer than the new one, so a copy that did not cut the file to its new
    // length would leave a tail of old bytes. The second copy replaces a file that is itself a
    // copy.
    ASSERT_TRUE(copy_file_replacing(dir / "from", dir / "to"));
    ASSERT_TRUE(copy_file_replacing(dir / "from", dir / "to"));
    EXPECT_EQ(test::read_text(dir / "to"), "new bytes");
}

}  // namespace
}  // namespace kivo
