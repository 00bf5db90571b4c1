// The test-only fault seam of File: every fault surfaces as the OS's own text,
// and interrupted calls are retried.
#include "platform/file_faults.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/confined_folder.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

// Reads to the end of the file and hands back the size of the largest single read, which shows
// whether a cap on reads took effect.
std::string read_all(File& file, size_t& largest_read) {
    std::string content;
    char buffer[4096];
    largest_read = 0;
    for (;;) {
        auto got = file.read(buffer, sizeof buffer);
        EXPECT_TRUE(got) << got.error();
        // A failed read ends the loop as well and returns what came so far, since retrying a
        // lasting error would keep the test running for ever.
        if (!got || *got == 0) {
            return content;
        }
        largest_read = std::max(largest_read, *got);
        content.append(buffer, *got);
    }
}

TEST(FileFaults, ShortAndInterruptedReadsStillReadEverything) {
    test::TempDir dir;
    std::string content(10000, 'x');
    test::write_text(dir / "f", content);
    // Each read may return at most 1000 bytes although the buffer holds 4096, so the 10000 bytes
    // take at least ten reads. The three interruptions must be retried inside File, as read_all
    // counts any error as a failure.
    FileFaultPlan plan;
    plan.max_read_chunk = 1000;
    plan.read_eintr_count = 3;
    ScopedFileFaults faults(plan);
    auto file = File::open_read(dir / "f");
    ASSERT_TRUE(file);
    size_t largest = 0;
    EXPECT_EQ(read_all(*file, largest), content);
    EXPECT_EQ(largest, 1000u);
}

TEST(FileFaults, FailingCallsGiveTheOsText) {
    test::TempDir dir;
    test::write_text(dir / "f", "content");
    {
        // Every block has a plan of its own, which ends with the block, so no fault reaches the
        // next one.
        FileFaultPlan plan;
        plan.read_error = EIO;
        ScopedFileFaults faults(plan);
        auto file = File::open_read(dir / "f");
        char buffer[8];
        EXPECT_EQ(file->read(buffer, sizeof buffer).error(), "Input/output error (os error 5)");
    }
    {
        FileFaultPlan plan;
        plan.sync_error = EIO;
        ScopedFileFaults faults(plan);
        auto file = File::create(dir / "g");
        EXPECT_EQ(file->sync().error(), "Input/output error (os error 5)");
        // The second half of a split flush reaches the file by its name, without the open handle,
        // and has to meet the same fault.
        EXPECT_EQ(finish_sync(dir / "g").error(), "Input/output error (os error 5)");
        // The flushes of a folder, by path or open, go through the seam too.
        EXPECT_EQ(sync_folder(dir.path()).error(), "Input/output error (os error 5)");
        Result<ConfinedFolder> folder = ConfinedFolder::open_root(dir.path());
        ASSERT_TRUE(folder);
        EXPECT_EQ(folder->sync().error(), "Input/output error (os error 5)");
    }
    {
        // Only the folders' flushes fail: the files' still go through.
        FileFaultPlan plan;
        plan.folder_sync_error = EIO;
        ScopedFileFaults faults(plan);
        auto file = File::create(dir / "h");
        // The same calls as in the block before, now expected to succeed for files, which shows
        // that the two errors are set independently.
        EXPECT_TRUE(file->sync());
        ASSERT_TRUE(file->close());
        EXPECT_TRUE(finish_sync(dir / "h"));
        EXPECT_EQ(sync_folder(dir.path()).error(), "Input/output error (os error 5)");
        Result<ConfinedFolder> folder = ConfinedFolder::open_root(dir.path());
        ASSERT_TRUE(folder);
        EXPECT_EQ(folder->sync().error(), "Input/output error (os error 5)");
    }
}

TEST(FileFaults, WritesFailOnceTheLimitIsReachedByMatchingFiles) {
    test::TempDir dir;
    FileFaultPlan plan;
    // The limit is one budget for all matching files together: "full-1" takes 3000 of the 5000
    // bytes, so "full-2" gets 2000 of its 3000 before the error.
    plan.write_fail_after = 5000;
    plan.write_eintr_count = 2;
    plan.path_contains = "full";
    ScopedFileFaults faults(plan);
    auto other = File::create(dir / "other");
    // These 8000 bytes are past the limit on their own, but the name does not contain "full", so
    // they neither fail nor count.
    ASSERT_TRUE(other->write(std::string(8000, 'o').data(), 8000));
    auto first = File::create(dir / "full-1");
    ASSERT_TRUE(first->write(std::string(3000, 'a').data(), 3000));
    auto second = File::create(dir / "full-2");
    Status written = second->write(std::string(3000, 'b').data(), 3000);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "No space left on device (os error 28)");
    // Counts the bytes that matching files really wrote, 3000 and 2000, and not the 6000 they
    // asked for.
    EXPECT_EQ(faults.bytes_written(), 5000u);
    ASSERT_TRUE(second->close());
    // The crossing write went out up to the limit, as a full disk lets it.
    EXPECT_EQ(test::read_text(dir / "full-2"), std::string(2000, 'b'));
    EXPECT_EQ(test::read_text(dir / "other").size(), 8000u);
}

TEST(FileFaults, NothingIsInjectedOnceThePlanIsGone) {
    test::TempDir dir;
    {
        FileFaultPlan plan;
        // A limit of zero leaves no room for a single byte, so the write below can succeed only if
        // the end of the block removed the plan.
        plan.write_fail_after = 0;
        ScopedFileFaults faults(plan);
    }
    auto file = File::create(dir / "f");
    EXPECT_TRUE(file->write("abc", 3));
}

}  // namespace
}  // namespace kivo
