// A worker's CopyFolders tells what copy_info tells, copy after copy, with
// its folders kept open: never through a link, and a missing folder stays
// missing.
#include "archive/confined_copies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "archive/archive_folder.h"
#include "support/skip_on_windows.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// Turns a lookup into one word so that two lookups can be compared as text. A failure and an
// absent copy stay distinct ("error: ..." and "none"), and only regular files carry their size:
// two.txt gives "file 2".
std::string kind_of(const Result<std::optional<FileInfo>>& info) {
    if (!info) {
        return "error: " + info.error();
    }
    if (!info->has_value()) {
        return "none";
    }
    switch ((*info)->kind) {
        case FileInfo::Kind::regular:
            return "file " + std::to_string((*info)->size);
        case FileInfo::Kind::directory:
            return "folder";
        case FileInfo::Kind::link:
            return "link";
        default:
            return "other";
    }
}

TEST(CopyFolders, TellsWhatCopyInfoTellsCopyAfterCopyAndNeverThroughALink) {
    KIVO_SKIP_ON_WINDOWS("the standard library cannot make symbolic links here");
    test::TempDir temp;
    const ArchiveFolder archive(temp / "archive");
    Result<ArchiveLayout> layout = archive.layout("proj", false);
    ASSERT_TRUE(layout.ok()) << layout.error();
    const fs::path root = layout->folder();
    test::write_text(root / "a" / "one.txt", "1");
    test::write_text(root / "a" / "two.txt", "22");
    test::write_text(root / "b" / "three.txt", "333");
    test::write_text(root / "top.txt", "4444");
    test::write_text(temp / "outside" / "secret.txt", "55555");
    // Two links lead out of the archive in different places: this one is a folder on the way to a
    // file, the next is the final entry itself.
    fs::create_directory_symlink(temp / "outside", root / "linked");
    fs::create_symlink(temp / "outside" / "secret.txt", root / "a" / "link.txt");

    // In an order that goes back and forth between folders, and twice.
    const char* const order[] = {
        "a/one.txt", "a/two.txt",         "b/three.txt",        "a/one.txt",
        "top.txt",   "linked/secret.txt", ".kivo-versions/x.y", "a/link.txt",
        "a/missing", "b/three.txt",       ".kivo-versions/x.y", "a/two.txt",
    };
    // One object serves both rounds, so the second round meets folders it already holds open. The
    // missing .kivo-versions is asked for repeatedly, to show that asking neither creates it nor
    // changes the answer.
    CopyFolders folders;
    for (int round = 0; round < 2; ++round) {
        for (const char* relative : order) {
            SCOPED_TRACE(relative);
            const fs::path copy = root / fs::path(relative);
            EXPECT_EQ(kind_of(folders.info(*layout, copy)), kind_of(copy_info(*layout, copy)));
        }
    }
    // Fixed answers are needed as well, since the loop would also pass if both functions were
    // wrong in the same way. A link on the way hides what lies behind it, while a link as the last
    // part is reported as a link.
    EXPECT_EQ(kind_of(folders.info(*layout, root / "linked" / "secret.txt")), "none");
    EXPECT_EQ(kind_of(folders.info(*layout, root / "a" / "link.txt")), "link");
    Result<File> opened = folders.open_read(*layout, root / "b" / "three.txt");
    ASSERT_TRUE(opened.ok()) << opened.error();
    // Opening is stricter than looking: a link as the last part can be described, but not opened
    // for reading.
    EXPECT_FALSE(folders.open_read(*layout, root / "a" / "link.txt").ok());
    EXPECT_FALSE(folders.open_read(*layout, root / "linked" / "secret.txt").ok());
    // Outside the repository archive folder there is nothing to look at.
    EXPECT_EQ(kind_of(folders.info(*layout, temp / "outside" / "secret.txt")), "none");
}

}  // namespace
}  // namespace kivo
