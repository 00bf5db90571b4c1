// kivo.db and kivo.lock are Kivo's own files in the archive folder: a link,
// a folder or a FIFO at either name ends every command at start-up with one
// line, and nothing is read or written through it, through the real binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/catalog_file.h"
#include "support/kivo_home.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

class ArchiveOwnFiles : public test::KivoHomeTest {
  protected:
    void SetUp() override {
        m_source = m_temp / "src" / "work";
        fs::create_directories(m_source);
        test::write_text(m_source / "notes.txt", "notes\n");
        test::write_text(config_file(), test::config_head(archive()) +
                                            test::repository_table("work", m_source, false, true));
        // What the links lead to: a catalog of another archive, and a file of
        // the system's that must never be written (a stand-in for /etc/passwd).
        m_outside = m_temp / "outside";
        fs::create_directories(m_outside);
        test::exec_sql(m_outside / "other.db",
                       "CREATE TABLE kept (x); INSERT INTO kept VALUES (1)");
        test::write_text(m_outside / "passwd", "root:x:0:0:root:/root:/bin/bash\n");
    }

    test::ProgramResult kivo(const std::vector<std::string>& args) const {
        test::ProgramOptions options;
        options.deadline = std::chrono::seconds(60);
        return KivoHomeTest::kivo(args, options);
    }

    fs::path m_source;
    fs::path m_outside;
};

TEST_F(ArchiveOwnFiles, ALinkFolderOrFifoAtKivoDbOrKivoLockEndsStartUpAndWritesNothing) {
    struct Plant {
        std::string name;
        void (*plant)(const fs::path& at, const fs::path& outside);
        std::string kind;
    };
    const std::vector<Plant> plants = {
        {"link to a catalog outside",
         [](const fs::path& at, const fs::path& outside) {
             fs::create_symlink(outside / "other.db", at);
         },
         "a symbolic link"},
        {"link to a system file",
         [](const fs::path& at, const fs::path& outside) {
             fs::create_symlink(outside / "passwd", at);
         },
         "a symbolic link"},
        {"link to nothing",
         [](const fs::path& at, const fs::path& outside) {
             fs::create_symlink(outside / "missing", at);
         },
         "a symbolic link"},
        {"folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); },
         "a folder"},
        {"fifo",
         [](const fs::path& at, const fs::path&) {
             test::ProgramResult made = test::run_program({"mkfifo", at.string()});
             ASSERT_EQ(made.exit_code, 0) << made.err;
         },
         "a FIFO, socket or device"},
    };
    // One command of each way start-up treats the lock: held (run), taken
    // only when free (status), never touched (a dry run).
    const std::vector<std::vector<std::string>> commands = {
        {"run"}, {"status"}, {"run", "--dry-run"}, {"restore", "-r", "work", "-d", "/nowhere"}};
    const std::map<std::string, std::string> outside_before = test::tree_bytes(m_outside);
    for (const char* own : {"kivo.db", "kivo.lock"}) {
        for (const Plant& plant : plants) {
            for (const std::vector<std::string>& args : commands) {
                SCOPED_TRACE(std::string(own) + ", " + plant.name + ", " + args.front() +
                             (args.size() > 1 ? " " + args[1] : ""));
                fs::remove_all(archive());
                fs::create_directories(archive());
                const fs::path at = archive() / own;
                ASSERT_NO_FATAL_FAILURE(plant.plant(at, m_outside));
                const std::map<std::string, std::string> archive_before =
                    test::tree_bytes(archive());

                test::ProgramResult ran = kivo(args);
                EXPECT_EQ(ran.exit_code, 1);
                const std::vector<std::string> lines = test::lines_of(ran.err);
                ASSERT_EQ(lines.size(), 1u) << ran.err;
                EXPECT_TRUE(lines[0].starts_with("Database initialization failed: '" + at.string() +
                                                 "' is " + plant.kind + ", not a regular file ("))
                    << lines[0];
                EXPECT_EQ(ran.out, "");
                EXPECT_EQ(test::tree_bytes(archive()), archive_before);
                EXPECT_EQ(test::tree_bytes(m_outside), outside_before);
                EXPECT_FALSE(fs::exists(m_outside / "missing"));
            }
        }
    }
}

// The same archive folder with regular files at both names works, so the
// refusal above is about what stands there, nothing else.
TEST_F(ArchiveOwnFiles, RegularFilesAtBothNamesAreUsed) {
    fs::create_directories(archive());
    test::ProgramResult ran = kivo({"run"});
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(archive() / "kivo.db")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(archive() / "kivo.lock")));
    EXPECT_EQ(test::read_text(archive() / "work" / "notes.txt"), "notes\n");
    EXPECT_EQ(kivo({"status"}).exit_code, 0);
}

}  // namespace
}  // namespace kivo
