// File: refusing opens, metadata from the OS's own stat, modes and times.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "platform/fs.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// Sets a file's modification time the way `touch -d` does, in whole seconds
// plus nanoseconds, without following a link.
void set_mtime(const fs::path& path, int64_t seconds, long nanoseconds = 0) {
    struct timespec times[2] = {};
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = times[1].tv_nsec = nanoseconds;
    // A failed ASSERT leaves only this helper. The calling test goes on, and then fails on the
    // time it compares.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Follows links, and keeps the set-user-ID, set-group-ID and sticky bits beside the nine
// permission bits while dropping the file type.
uint32_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return static_cast<uint32_t>(st.st_mode) & 07777;
}

TEST(FileOpenRead, RefusingLinksOpensOnlyRegularFiles) {
    struct Case {
        std::string name;
        // Puts the entry to be opened at the second argument. The folder already holds "real", for
        // the cases that copy it or link to it.
        std::function<void(const test::TempDir&, const fs::path&)> plant;
        std::string error;  // empty: the open succeeds and reads "real"
    };
    // A dangling link gives the same error as a link to a real file, so the link itself is refused
    // and its target is not looked up. Otherwise the error would be that of a missing file.
    const std::vector<Case> cases = {
        {"regular file", [](auto& dir, auto& at) { fs::copy_file(dir / "real", at); }, ""},
        {"link to a real file", [](auto& dir, auto& at) { fs::create_symlink(dir / "real", at); },
         "Not a regular file"},
        {"dangling link", [](auto& dir, auto& at) { fs::create_symlink(dir / "gone", at); },
         "Not a regular file"},
        {"link to a folder",
         [](auto& dir, auto& at) { fs::create_directory_symlink(dir.path(), at); },
         "Not a regular file"},
        {"folder", [](auto&, auto& at) { fs::create_directory(at); }, "Not a regular file"},
        // A FIFO without a writer would block an ordinary open for ever.
        {"fifo", [](auto&, auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         "Not a regular file"},
        {"nothing", [](auto&, auto&) {}, "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, as they all plant their entry under the same name.
        test::TempDir dir;
        test::write_text(dir / "real", "real");
        c.plant(dir, dir / "entry");
        auto file = File::open_read(dir / "entry", LinkPolicy::refuse);
        if (c.error.empty()) {
            ASSERT_TRUE(file) << file.error();
            char buffer[16];
            // The buffer is larger than the file, so the call has to stop at the end of the file
            // and report 4 bytes, not fail for want of 16.
            auto got = file->read_fully(buffer, sizeof buffer);
            ASSERT_TRUE(got);
            EXPECT_EQ(std::string(buffer, *got), "real");
        } else {
            ASSERT_FALSE(file);
            EXPECT_EQ(file.error(), c.error);
        }
    }
}

TEST(FileOpenRead, FollowingReadsThroughALink) {
    test::TempDir dir;
    test::write_text(dir / "real", "real");
    fs::create_symlink(dir / "real", dir / "link");
    // No policy is given: following links is the default, and a caller that must not follow them
    // has to ask for that.
    auto file = File::open_read(dir / "link");
    ASSERT_TRUE(file);
    char buffer[16];
    EXPECT_EQ(*file->read_fully(buffer, sizeof buffer), 4u);
}

TEST(ReadRegularFile, ReadsOnlyABoundedRegularFile) {
    struct Case {
        std::string name;
        std::function<void(const test::TempDir&, const fs::path&)> plant;
        uint64_t limit;
        std::string error;  // empty: the whole file is read
    };
    // The limit is inclusive: 16 bytes pass a limit of 16 and 17 do not. Links are followed here,
    // and the kind and size of the target decide. The message gives the limit in bytes or, for
    // 1024 * 1024, as 1 MiB.
    const std::vector<Case> cases = {
        {"at the limit", [](auto&, auto& at) { test::write_text(at, std::string(16, 'x')); }, 16,
         ""},
        {"link to a file at the limit",
         [](auto& dir, auto& at) {
             test::write_text(dir / "real", std::string(16, 'x'));
             fs::create_symlink(dir / "real", at);
         },
         16, ""},
        {"one byte over", [](auto&, auto& at) { test::write_text(at, std::string(17, 'x')); }, 16,
         "The file is larger than 16 bytes"},
        {"over a limit in MiB",
         [](auto&, auto& at) { test::write_text(at, std::string(1024 * 1024 + 1, 'x')); },
         1024 * 1024, "The file is larger than 1 MiB"},
        // Each of these would block or never end when read.
        {"fifo", [](auto&, auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, 16,
         "Not a regular file"},
        {"link to a fifo",
         [](auto& dir, auto& at) {
             ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
             fs::create_symlink(dir / "pipe", at);
         },
         16, "Not a regular file"},
        {"link to /dev/zero", [](auto&, auto& at) { fs::create_symlink("/dev/zero", at); }, 16,
         "Not a regular file"},
        {"folder", [](auto&, auto& at) { fs::create_directory(at); }, 16,
         "Is a directory (os error 21)"},
        {"nothing", [](auto&, auto&) {}, 16, "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        c.plant(dir, dir / "entry");
        // Kind and size are judged by this one call. A folder gets the system's own error here,
        // unlike in the refusing open above.
        Result<std::string> read = read_regular_file(dir / "entry", c.limit);
        if (c.error.empty()) {
            ASSERT_TRUE(read) << read.error();
            // Both cases that succeed hold the same 16 bytes, so one expected text serves them.
            EXPECT_EQ(*read, std::string(16, 'x'));
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.error);
        }
    }
}

// Times outside what std::filesystem's clock holds (before 1970, after 2262)
// come back in whole seconds, rounded down.
TEST(FileInfo, ModificationTimesFarFromTodayAreExact) {
    struct Case {
        int64_t seconds;
        long nanoseconds;
        int64_t expected;
    };
    // The nanoseconds count forward from the seconds even before 1970, so -1 with 500000000 is
    // half a second before the epoch. Rounding down gives -1, where cutting the fraction off would
    // give 0.
    const std::vector<Case> cases = {
        {0, 0, 0},
        {1700000000, 999999999, 1700000000},
        {-315619200, 0, -315619200},    // 1960-01-01
        {-1, 500000000, -1},            // half a second before 1970 rounds down
        {10413792000, 0, 10413792000},  // 2300-01-01
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        test::TempDir dir;
        test::write_text(dir / "f", "12345");
        set_mtime(dir / "f", c.seconds, c.nanoseconds);
        // The time is asked for by path and again through the open file below, and both ways have
        // to give the same second.
        auto by_path = file_info(dir / "f", LinkPolicy::refuse);
        ASSERT_TRUE(by_path) << by_path.error();
        EXPECT_EQ(by_path->mtime_seconds, c.expected);
        EXPECT_EQ(by_path->size, 5u);
        EXPECT_EQ(by_path->kind, FileInfo::Kind::regular);
        auto file = File::open_read(dir / "f");
        ASSERT_TRUE(file);
        auto by_handle = file->info();
        ASSERT_TRUE(by_handle) << by_handle.error();
        EXPECT_EQ(by_handle->mtime_seconds, c.expected);

        auto written = File::create(dir / "g");
        ASSERT_TRUE(written);
        // The time is set on the open file, and read back by path only after the close, so closing
        // must not replace it with the current time.
        ASSERT_TRUE(written->set_modification_time(c.expected));
        ASSERT_TRUE(written->close());
        EXPECT_EQ(file_info(dir / "g", LinkPolicy::follow)->mtime_seconds, c.expected);
    }
}

TEST(FileInfo, RefusingReportsTheLinkAndFollowingItsTarget) {
    test::TempDir dir;
    fs::create_directory(dir / "folder");
    fs::create_directory_symlink(dir / "folder", dir / "link");
    // The target is never created. Refusing can still describe the link itself, while following
    // has nothing to describe and fails.
    fs::create_symlink(dir / "gone", dir / "dangling");
    EXPECT_EQ(file_info(dir / "link", LinkPolicy::refuse)->kind, FileInfo::Kind::link);
    EXPECT_EQ(file_info(dir / "link", LinkPolicy::follow)->kind, FileInfo::Kind::directory);
    EXPECT_EQ(file_info(dir / "dangling", LinkPolicy::refuse)->kind, FileInfo::Kind::link);
    auto dangling = file_info(dir / "dangling", LinkPolicy::follow);
    ASSERT_FALSE(dangling);
    EXPECT_EQ(dangling.error(), "No such file or directory (os error 2)");
}

TEST(FilePermissions, NewFilesHonourTheUmaskAndSetPermissionsDoesNot) {
    test::TempDir dir;
    // The umask belongs to the whole process, so it is put back before the first assertion that
    // could leave the test early. It clears the group's write bit and all bits of others: 0666 and
    // 0644 both become 0640.
    mode_t previous = ::umask(027);
    auto file = File::create(dir / "f", 0666);
    auto fresh = File::create_new(dir / "g", 0644);
    ::umask(previous);
    ASSERT_TRUE(file);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(mode_of(dir / "f"), 0640u);
    EXPECT_EQ(mode_of(dir / "g"), 0640u);
    EXPECT_EQ(file->info()->permissions, 0640u);
    // The mode holds the set-user-ID bit and write access for others. The latter is what a common
    // umask such as 022 would clear, leaving 04755, so reading 04757 back shows that the mode is
    // set exactly.
    ASSERT_TRUE(file->set_permissions(04757));
    EXPECT_EQ(mode_of(dir / "f"), 04757u);
    EXPECT_EQ(file_info(dir / "f", LinkPolicy::follow)->permissions, 04757u);
}

TEST(FileCreateNew, AnExistingNameOrALinkIsNeverOpened) {
    test::TempDir dir;
    test::write_text(dir / "there", "keep");
    // The link dangles on purpose: an ordinary creating open would follow it and make the target.
    // The check at the end that no target exists shows that this did not happen.
    fs::create_symlink(dir / "target", dir / "link");
    for (const char* name : {"there", "link"}) {
        SCOPED_TRACE(name);
        auto file = File::create_new(dir / name);
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error(), "File exists (os error 17)");
    }
    // The refused call must not have emptied the existing file either.
    EXPECT_EQ(test::read_text(dir / "there"), "keep");
    EXPECT_FALSE(fs::exists(dir / "target"));
}

TEST(SyncFolder, FlushesAFolderOrSaysWhyNot) {
    test::TempDir dir;
    test::write_text(dir / "f", "x");
    EXPECT_TRUE(sync_folder(dir.path()));
    // A regular file is turned away by its kind, although it could be flushed itself, so a wrong
    // path does not pass for a flushed folder.
    EXPECT_EQ(sync_folder(dir / "f").error(), "Not a directory (os error 20)");
    EXPECT_EQ(sync_folder(dir / "gone").error(), "No such file or directory (os error 2)");
    // A flush in two halves: begun on the open file, finished by its name.
    auto file = File::create(dir / "g");
    ASSERT_TRUE(file->write("data", 4));
    // The first half needs the open file, so it comes before the close. The second half takes only
    // the path and can therefore run after it.
    EXPECT_TRUE(file->begin_sync());
    ASSERT_TRUE(file->close());
    EXPECT_TRUE(finish_sync(dir / "g"));
    EXPECT_EQ(test::read_text(dir / "g"), "data");
#ifndef _WIN32
    // A link at the name is not flushed through (Windows flushed through the handle).
    fs::create_symlink(dir / "g", dir / "link");
    // The link's target exists and was flushed by name just above, so this error can come only
    // from the link.
    EXPECT_EQ(finish_sync(dir / "link").error(), "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(finish_sync(dir / "gone").error(), "No such file or directory (os error 2)");
#endif
}

}  // namespace
}  // namespace kivo
