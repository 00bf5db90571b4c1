// Through the real binary, space when it is short: forget on a full archive
// disk (a small tmpfs) frees what it can or says how much to free, a forget
// gives the catalog's freed pages back, and a sparse file's holes stay holes
// in the archive and in a restore.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/catalog_file.h"
#include "support/kivo_home.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

std::string noise(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator() & 0xff);
    }
    return bytes;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The bytes the file system gave the file.
uint64_t allocated_bytes(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return static_cast<uint64_t>(st.st_blocks) * 512;
}

// Whether two files hold the same bytes, read a mebibyte at a time.
bool same_bytes(const fs::path& a, const fs::path& b) {
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
    if (!left || !right || fs::file_size(a) != fs::file_size(b)) {
        return false;
    }
    std::vector<char> one(1 << 20);
    std::vector<char> two(1 << 20);
    while (left && right) {
        left.read(one.data(), static_cast<std::streamsize>(one.size()));
        right.read(two.data(), static_cast<std::streamsize>(two.size()));
        if (left.gcount() != right.gcount() ||
            !std::equal(one.begin(), one.begin() + left.gcount(), two.begin())) {
            return false;
        }
    }
    return true;
}

class ShortSpaceE2e : public test::KivoHomeTest {
  protected:
    ~ShortSpaceE2e() override {
        if (m_mounted) {
            (void)test::run_program({"umount", "-l", archive().string()});
        }
    }

    fs::path source() const { return m_temp / "src" / "notes"; }

    void configure(bool encrypt, bool one_way_sync) {
        fs::create_directories(source());
        test::write_text(config_file(),
                         test::config_head(archive()) +
                             test::repository_table("notes", source(), encrypt, one_way_sync));
        fs::create_directories(archive());
    }

    test::ProgramResult kivo(const std::vector<std::string>& args) const {
        test::ProgramOptions options;
        options.env["KIVO_PASSWORD"] = "holes and all";
        return KivoHomeTest::kivo(args, options);
    }

    // The archive folder on a tmpfs of `bytes`; false when the system refuses
    // the mount (no privilege to mount).
    bool mount_small_disk(uint64_t bytes) {
        fs::create_directories(archive());
        test::ProgramResult mounted =
            test::run_program({"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(bytes),
                               "tmpfs", archive().string()});
        m_mounted = mounted.exit_code == 0;
        return m_mounted;
    }

    // Fills the archive's disk to the last byte.
    void fill_disk() {
        const fs::path filler = archive() / "filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        for (size_t size = block.size(); size > 0; size /= 2) {
            while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
            }
        }
        ::close(fd);
        ASSERT_EQ(fs::space(archive()).available, 0u);
    }

    // The files of run `run`: many small unchanging ones, so the catalog has
    // pages to journal, and with `changing` a 256 KiB file new each run.
    static Files files_of_run(int run, bool changing) {
        Files files;
        for (int i = 0; i < 300; ++i) {
            files["notes/note-" + std::to_string(i) + ".txt"] =
                "note " + std::to_string(i) + " that stays the same\n";
        }
        if (changing) {
            files["big.bin"] = noise(256 * 1024, static_cast<unsigned>(run));
        }
        return files;
    }

    void run_with(const Files& files) {
        fs::remove_all(source());
        for (const auto& [relative, content] : files) {
            test::write_text(source() / relative, content);
        }
        test::ProgramResult ran = kivo({"run"});
        ASSERT_EQ(ran.exit_code, 0) << ran.err;
    }

    // The latest session verifies and restores to exactly `files`.
    void expect_latest_holds(const Files& files) {
        test::ProgramResult verified = kivo({"verify", "--repo", "notes"});
        EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
        const fs::path dest = m_temp / "restored";
        fs::remove_all(dest);
        test::ProgramResult restored =
            kivo({"restore", "--repo", "notes", "--dest", dest.string()});
        ASSERT_EQ(restored.exit_code, 0) << restored.err;
        Files back;
        for (const auto& [name, bytes] : test::tree_bytes(dest, {".kivo.ignore"})) {
            if (bytes != "<folder>") {
                back[name] = bytes;
            }
        }
        EXPECT_EQ(back, files);
    }

    bool m_mounted = false;
};

TEST_F(ShortSpaceE2e, ForgetOnAFullDiskFreesSpaceOrSaysHowMuchToFree) {
    struct Case {
        std::string name;
        bool changing;  // each session has a copy of its own, which forget may delete
    };
    const std::vector<Case> cases = {
        {"sessions with copies of their own", true},
        {"sessions that share every copy", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!mount_small_disk(16 * 1024 * 1024)) {
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root with CAP_SYS_ADMIN)";
        }
        configure(false, false);
        constexpr int k_runs = 8;
        for (int run = 1; run <= k_runs; ++run) {
            ASSERT_NO_FATAL_FAILURE(run_with(files_of_run(run, c.changing)));
        }
        ASSERT_NO_FATAL_FAILURE(fill_disk());

        test::ProgramResult forgot = kivo({"forget", "--repo", "notes", "--keep-last", "1"});
        if (c.changing) {
            EXPECT_EQ(forgot.exit_code, 0) << forgot.out << forgot.err;
            EXPECT_TRUE(contains(forgot.out, "Forgot 7 of 8 sessions of 'notes'")) << forgot.out;
        } else {
            // Nothing to delete: the line says how much to free, and nothing was dropped.
            EXPECT_EQ(forgot.exit_code, 1) << forgot.out << forgot.err;
            EXPECT_TRUE(contains(forgot.err, "database or disk is full")) << forgot.err;
            EXPECT_TRUE(contains(forgot.err, "bytes there and forget again")) << forgot.err;
            EXPECT_EQ(test::catalog_sessions(archive(), "notes").size(), 8u);
            fs::remove(archive() / "filler");
            forgot = kivo({"forget", "--repo", "notes", "--keep-last", "1"});
            EXPECT_EQ(forgot.exit_code, 0) << forgot.out << forgot.err;
        }
        EXPECT_EQ(test::catalog_sessions(archive(), "notes").size(), 1u);
        fs::remove(archive() / "filler");
        expect_latest_holds(files_of_run(k_runs, c.changing));

        ASSERT_EQ(test::run_program({"umount", archive().string()}).exit_code, 0);
        m_mounted = false;
        fs::remove_all(archive());
    }
}

TEST_F(ShortSpaceE2e, ForgettingMostSessionsShrinksTheCatalog) {
    configure(false, false);
    constexpr int k_runs = 8;
    for (int run = 1; run <= k_runs; ++run) {
        ASSERT_NO_FATAL_FAILURE(run_with(files_of_run(run, false)));
    }
    const uintmax_t before = fs::file_size(archive() / "kivo.db");
    test::ProgramResult forgot = kivo({"forget", "--repo", "notes", "--keep-last", "1"});
    ASSERT_EQ(forgot.exit_code, 0) << forgot.out << forgot.err;
    const uintmax_t after = fs::file_size(archive() / "kivo.db");
    // One session of eight is left: the file keeps little more than its share.
    EXPECT_LT(after, before / 3) << before << " bytes before, " << after << " after";
    expect_latest_holds(files_of_run(k_runs, false));
}

TEST_F(ShortSpaceE2e, ASparseFilesHolesStayHolesInTheArchiveAndTheRestore) {
    constexpr uint64_t gib = uint64_t{1} << 30;
    struct Case {
        std::string name;
        bool encrypt;
        uint64_t hole;  // encrypted copies are dense: a smaller hole keeps the test quick
    };
    const std::vector<Case> cases = {
        {"plain", false, gib},
        {"encrypted", true, gib / 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(archive());
        fs::remove_all(source());
        configure(c.encrypt, true);
        // A few KiB of data on either side of the hole, and a hole at the end.
        const fs::path image = source() / "disk.img";
        {
            std::ofstream out(image, std::ios::binary);
            const std::string head = noise(3000, 1);
            out.write(head.data(), static_cast<std::streamsize>(head.size()));
            out.seekp(static_cast<std::streamoff>(c.hole));
            const std::string tail = noise(5000, 2);
            out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
        }
        fs::resize_file(image, c.hole + 64 * 1024);
        ASSERT_LT(allocated_bytes(image), uint64_t{1} << 20);

        test::ProgramResult ran = kivo({"run"});
        ASSERT_EQ(ran.exit_code, 0) << ran.err;
        if (!c.encrypt) {
            const fs::path copy = archive() / "notes" / "disk.img";
            EXPECT_LT(allocated_bytes(copy), uint64_t{1} << 20);
            EXPECT_TRUE(same_bytes(copy, image));
        }
        const fs::path dest = m_temp / "restored";
        fs::remove_all(dest);
        test::ProgramResult restored =
            kivo({"restore", "--repo", "notes", "--dest", dest.string()});
        ASSERT_EQ(restored.exit_code, 0) << restored.err;
        EXPECT_LT(allocated_bytes(dest / "disk.img"), uint64_t{1} << 20);
        EXPECT_TRUE(same_bytes(dest / "disk.img", image));
    }
}

}  // namespace
}  // namespace kivo
