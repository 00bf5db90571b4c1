// Copying while hashing: the copy runs until a read returns nothing, however
// short the reads before it, and a failed copy leaves no destination behind.
#include "archive/file_copy.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "crypto/primitives.h"
#include "platform/file_faults.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// The fixed seed makes each run use the same bytes. It also means that a shorter result is the
// beginning of a longer one: noise(100) equals the first 100 bytes of noise(5000).
std::string noise(size_t size) {
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator() & 0xff);
    }
    return bytes;
}

// More than one read block, and not a multiple of it.
const std::string k_content = noise(k_read_block_size + 300001);

TEST(FileCopy, ShortAndInterruptedReadsGiveAWholeCopyAndDigest) {
    struct Case {
        std::string name;
        size_t max_read_chunk;
        int read_eintr_count;
    };
    const std::vector<Case> cases = {
        {"plain", 0, 0},
        {"reads of at most 1000 bytes", 1000, 0},
        {"interrupted reads", 0, 5},
        {"both", 1000, 5},
    };
    // Hashed from memory, so the expected digest does not depend on the file reading under test.
    const std::string expected = to_hex(sha256(k_content));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::write_text(dir / "source", k_content);
        FileFaultPlan plan;
        plan.max_read_chunk = c.max_read_chunk;
        plan.read_eintr_count = c.read_eintr_count;
        // Created after the source is written and in scope until the iteration ends, so it spans
        // both the copy and the separate hash below.
        ScopedFileFaults faults(plan);

        auto copied = copy_file_hashing(dir / "source", dir / "copy");
        ASSERT_TRUE(copied) << copied.error();
        EXPECT_EQ(copied->size, static_cast<int64_t>(k_content.size()));
        EXPECT_EQ(copied->sha256_hex, expected);
        EXPECT_EQ(test::read_text(dir / "copy"), k_content);

        // Hashing an open file without copying it must reach the same size and digest under the
        // same plan.
        auto source = File::open_read(dir / "source");
        ASSERT_TRUE(source);
        std::vector<char> buffer;
        auto hashed = hash_open_file(*source, buffer);
        ASSERT_TRUE(hashed) << hashed.error();
        EXPECT_EQ(hashed->size, static_cast<int64_t>(k_content.size()));
        EXPECT_EQ(hashed->sha256_hex, expected);
    }
}

// A pipe hands out only what its writer has put in so far: every read of the
// copy comes back short, and only the writer closing ends the file.
TEST(FileCopy, APipeFedInSmallChunksIsCopiedWhole) {
    test::TempDir dir;
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string content = noise(50 * 1000);
    std::atomic<bool> reader_done{false};
    // A reader that quits early must fail the test, not end it with SIGPIPE.
    auto previous = ::signal(SIGPIPE, SIG_IGN);
    // The writer needs its own thread: opening a FIFO for writing blocks until a reader opens it,
    // and the reader is the copy on the main thread.
    std::thread writer([&] {
        int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        for (size_t at = 0; at < content.size(); at += 1000) {
            // On Linux a pipe write of up to 4096 bytes is not split, so 1000 bytes go in whole or
            // the call fails.
            if (::write(fd, content.data() + at, 1000) != 1000) {
                break;
            }
            // Wait until the reader took the chunk, so the next read finds
            // only the next one.
            int pending = 1;
            // FIONREAD reports the bytes still unread in the pipe. The reader_done check ends the
            // wait if the copy gave up with bytes left over, which would otherwise never drop to
            // zero.
            while (!reader_done && ::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0) {
                std::this_thread::yield();
            }
        }
        ::close(fd);
    });
    auto copied = copy_file_hashing(fifo, dir / "copy");
    // Must be set before the join, or a writer still waiting for its chunk to be read would hang
    // the test.
    reader_done = true;
    // Joined before the first ASSERT: a failing one returns from the test, and destroying a thread
    // that is still joinable terminates the program.
    writer.join();
    ::signal(SIGPIPE, previous);
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(copied->size, static_cast<int64_t>(content.size()));
    EXPECT_EQ(copied->sha256_hex, to_hex(sha256(content)));
    EXPECT_EQ(test::read_text(dir / "copy"), content);
}

TEST(FileCopy, AFailingSideGivesItsOsTextAndNoDestination) {
    struct Case {
        std::string name;
        FileFaultPlan plan;
        CopySide side;
        std::string error;
    };
    FileFaultPlan disk_full;
    // k_content is longer than 300001 bytes, so the limit of 100000 is reached in mid-copy, with
    // part of the destination already written.
    disk_full.write_fail_after = 100000;
    disk_full.write_error = ENOSPC;
    // Ties the write fault to the destination's name.
    disk_full.path_contains = "copy";
    FileFaultPlan unreadable;
    unreadable.read_error = EIO;
    const std::vector<Case> cases = {
        {"disk full", disk_full, CopySide::destination, "No space left on device (os error 28)"},
        {"read error", unreadable, CopySide::source, "Input/output error (os error 5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::write_text(dir / "source", k_content);
        // An older file stands at the destination, so the final check shows that a failed copy
        // leaves neither partial content nor this file there.
        test::write_text(dir / "copy", "an older copy");
        ScopedFileFaults faults(c.plan);
        auto source = File::open_read(dir / "source");
        ASSERT_TRUE(source);
        std::vector<char> buffer;
        // Starts as source, so in the disk-full case the value destination can only have been set
        // by the call.
        CopySide side = CopySide::source;
        auto copied = copy_open_file_hashing(*source, dir / "copy", buffer, side);
        ASSERT_FALSE(copied);
        EXPECT_EQ(copied.error(), c.error);
        EXPECT_EQ(side, c.side);
        EXPECT_FALSE(fs::exists(dir / "copy"));
    }
}

// A file of `size` bytes that holds `pieces` (offset, bytes) and is a hole elsewhere.
void write_sparse(const fs::path& path, uint64_t size,
                  const std::vector<std::pair<uint64_t, std::string>>& pieces) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    for (const auto& [offset, bytes] : pieces) {
        // Writing at an offset past the end leaves the bytes between unwritten; on file systems
        // with sparse files they take no space and read as zeros.
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Extends the file to its full size, which makes everything after the last piece a hole.
    // Without it the file would end at its last piece.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

// The bytes the file system gave the file.
uint64_t allocated_bytes(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // st_blocks counts units of 512 bytes on Linux, whatever block size the file system uses, so
    // holes do not add to it.
    return static_cast<uint64_t>(st.st_blocks) * 512;
}

std::string file_digest(const fs::path& path) {
    auto file = File::open_read(path);
    EXPECT_TRUE(file) << file.error();
    std::vector<char> buffer;
    // If the open failed, an error Result takes the place of the hash, so the unopened file is not
    // dereferenced and the failure is still recorded.
    auto hashed = file ? hash_open_file(*file, buffer) : Result<FileDigest>(error("unopened"));
    EXPECT_TRUE(hashed) << hashed.error();
    return hashed ? hashed->sha256_hex : std::string();
}

TEST(FileCopy, AHoleStaysAHoleInTheCopy) {
    constexpr uint64_t gib = uint64_t{1} << 30;
    struct Case {
        std::string name;
        uint64_t size;
        std::vector<std::pair<uint64_t, std::string>> pieces;
    };
    const std::vector<Case> cases = {
        {"data around a 1 GiB hole", gib + 8192, {{0, noise(3000)}, {gib + 100, noise(5000)}}},
        {"ending in a hole", gib / 16, {{0, noise(2000)}}},
        {"starting with a hole, data off the block edges",
         gib / 64,
         {{12345, noise(4096)}, {gib / 128 + 1, "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // write_sparse uses ASSERT, which returns only from that function; this wrapper ends the
        // test as well if the source could not be made.
        ASSERT_NO_FATAL_FAILURE(write_sparse(dir / "source", c.size, c.pieces));
        auto source = File::open_read(dir / "source");
        ASSERT_TRUE(source);
        std::vector<char> buffer;
        CopySide side = CopySide::source;
        auto copied = copy_open_file_hashing(*source, dir / "copy", buffer, side);
        ASSERT_TRUE(copied) << copied.error();
        EXPECT_EQ(copied->size, static_cast<int64_t>(c.size));
        EXPECT_EQ(fs::file_size(dir / "copy"), c.size);
        // Reading the copy back covers the zeros of its holes too, so this holds only if the
        // digest taken while copying counted the holes as zeros.
        EXPECT_EQ(file_digest(dir / "copy"), copied->sha256_hex);
        EXPECT_EQ(file_digest(dir / "source"), copied->sha256_hex);
        // A few blocks around each piece, not the gigabyte.
        EXPECT_LT(allocated_bytes(dir / "copy"), uint64_t{256} * 1024);
    }
}

TEST(FileCopy, ZeroBlocksSplitAcrossWritesStillBecomeHoles) {
    const std::string zeros(size_t{1} << 20, '\0');
    // The first run of zeros starts at offset 100, so the writer has to find the whole zero blocks
    // inside it. The data adds up to just 5110 bytes of about 2 MiB.
    const std::string with_data_last = noise(100) + zeros + noise(5000) + zeros + noise(10);
    // Ends in zeros that do not fill a block, so the file must still reach its full length of
    // 1056810 bytes although no data follows.
    const std::string with_zeros_last = noise(7000) + zeros + zeros.substr(0, 1234);
    for (const std::string* stream : {&with_data_last, &with_zeros_last}) {
        // Decryption hands out blocks 16 bytes off the file's block edges.
        for (size_t write_size : {size_t{1000}, size_t{4096}, size_t{65536 + 16}, stream->size()}) {
            SCOPED_TRACE(std::to_string(stream->size()) + " bytes in writes of " +
                         std::to_string(write_size));
            test::TempDir dir;
            {
                auto file = File::create(dir / "out");
                ASSERT_TRUE(file);
                HoleKeepingWriter writer(*file);
                // With writes of 1000 bytes a 4096-byte block is spread over at least five calls,
                // so no single call shows that the block is all zeros. The last write is shorter,
                // 262 bytes for the first stream.
                for (size_t at = 0; at < stream->size(); at += write_size) {
                    ASSERT_TRUE(writer.write(stream->data() + at,
                                             std::min(write_size, stream->size() - at)));
                }
                // finish() comes after the last write and before close(), while the file is still
                // open, so that trailing zeros can be settled.
                ASSERT_TRUE(writer.finish());
                ASSERT_TRUE(file->close());
            }
            // Equal content also proves equal length, including the zeros at the end; the check
            // after it limits the space to 64 KiB, which a single stored 1 MiB run would exceed.
            EXPECT_EQ(test::read_text(dir / "out"), *stream);
            EXPECT_LT(allocated_bytes(dir / "out"), uint64_t{64} * 1024);
        }
    }
}

}  // namespace
}  // namespace kivo
