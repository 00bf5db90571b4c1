/*
 * Runs the whole-file reads and writes, path resolving and block reads against real files, and
 * checks the text given for an error code. Tests that touch the disk make their own temporary
 * folder, so their order does not matter. Failures are compared as complete text, which ties the
 * expected strings to Linux's wording and error numbers.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "platform/file.h"
#include "platform/os_error.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

TEST(Fs, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
    test::TempDir dir;
    auto target = dir / "kivo.toml";
    ASSERT_TRUE(write_file_atomic(target, "old content that is longer"));
    // Shorter than the first content, so an old tail left behind would show.
    ASSERT_TRUE(write_file_atomic(target, "new"));
    EXPECT_EQ(test::read_text(target), "new");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST(Fs, AtomicWriteIntoMissingFolderFailsWithOsErrorAndKeepsNothing) {
    test::TempDir dir;
    Status written = write_file_atomic(dir / "missing" / "kivo.toml", "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "No such file or directory (os error 2)");
}

TEST(Fs, ReadFileReturnsBytesOrOsError) {
    test::TempDir dir;
    // The explicit length keeps the bytes after the NUL. 0xff occurs in no valid UTF-8, so the
    // bytes must come back without any text conversion.
    std::string bytes("a\0b\xff", 4);
    test::write_text(dir / "f", bytes);
    auto read = read_file(dir / "f");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, bytes);
    auto folder = read_file(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

TEST(Fs, CanonicalPathResolvesLinksAndDotsOrFails) {
    test::TempDir dir;
    fs::create_directories(dir / "real" / "sub");
    fs::create_directory_symlink(dir / "real", dir / "link");
    // Passes through the link and back over "..", yet must come out as "real/sub". The comparison
    // needs the temporary folder's own path to be free of links.
    auto canonical = canonical_path(dir / "link" / "sub" / ".." / "sub");
    ASSERT_TRUE(canonical);
    EXPECT_EQ(*canonical, dir / "real" / "sub");
    auto missing = canonical_path(dir / "nothing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(Fs, SiblingTemporaryNameStaysShortForLongTargets) {
    test::TempDir dir;
    // The longest name common Linux file systems take, so a temporary named by adding to it could
    // not be created.
    auto target = dir / std::string(255, 'n');
    ASSERT_TRUE(write_file_atomic(target, "content"));
    EXPECT_EQ(test::read_text(target), "content");
}

TEST(File, ReadsInBlocksUntilTheEnd) {
    test::TempDir dir;
    test::write_text(dir / "f", std::string(10000, 'x'));
    auto file = File::open_read(dir / "f");
    ASSERT_TRUE(file);
    EXPECT_EQ(*file->size(), 10000u);
    char buffer[4096];
    size_t total = 0;
    for (;;) {
        auto got = file->read(buffer, sizeof buffer);
        ASSERT_TRUE(got);
        if (*got == 0)
            break;
        total += *got;
    }
    EXPECT_EQ(total, 10000u);
}

}  // namespace
}  // namespace kivo

namespace kivo::test {
namespace {

// A failure whose code was lost must not read as a success.
TEST(OsErrorText, ACodeOfZeroNeverReadsAsSuccess) {
    EXPECT_EQ(os_error_text(0), "Unknown failure (the system gave no error code)");
    EXPECT_EQ(os_error_text(std::error_code()), "Unknown failure (the system gave no error code)");
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kivo::test
