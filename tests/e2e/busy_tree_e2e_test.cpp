// Through the real binary, what a real working tree and a real machine do to a
// backup: names git quotes, names only one platform can hold, an archive folder
// inside the repository, two runs at once, and a run killed between putting its
// copies in place and recording them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/catalog_lock_holder.h"
#include "support/git_repo.h"
#include "support/kivo_home.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// Every regular file below `folder` with its bytes, relative with '/'.
std::map<std::string, std::string> files_below(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            files[fs::relative(entry.path(), folder).generic_string()] =
                test::read_text(entry.path());
        }
    }
    return files;
}

class BusyTree : public ::testing::Test {
  protected:
    fs::path home() const { return m_temp / "home"; }
    fs::path source() const { return m_temp / "src"; }

    // One plain one-way repository `proj` at source(), archived into `archive`.
    void configure(const fs::path& archive) {
        m_archive = archive;
        fs::create_directories(source());
        test::write_text(
            home() / ".kivo" / "kivo.toml",
            test::config_head(archive) + test::repository_table("proj", source(), false, true));
    }

    test::ProgramResult kivo(const std::vector<std::string>& args) {
        return test::run_kivo(home(), args);
    }

    // Restores the latest session into a new folder and yields what came back.
    std::map<std::string, std::string> restored() {
        const fs::path out = m_temp / ("out" + std::to_string(++m_restores));
        test::ProgramResult result = kivo({"restore", "--repo", "proj", "--dest", out.string()});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        std::map<std::string, std::string> files =
            fs::exists(out) ? files_below(out) : std::map<std::string, std::string>{};
        // The session's .kivo.ignore, put back beside the files: not one of them.
        files.erase(".kivo.ignore");
        return files;
    }

    test::TempDir m_temp;
    fs::path m_archive;
    int m_restores = 0;
};

TEST_F(BusyTree, TrackedNamesGitQuotesStayOutAndPlatformNamesComeBack) {
    configure(m_temp / "archive");
    test::git_init(source());
    const std::vector<std::string> tracked = {"Übersicht.txt",   "CCTV大赛上海分赛区.txt",
                                              "snow ☃/.gitkeep", "tab\there",
                                              "quote\"d",        "back\\slash"};
    for (const std::string& name : tracked) {
        test::write_text(source() / name, "tracked");
    }
    test::git_commit(source(), tracked);
    // Local-only files whose names a restore on this platform must give back.
    const std::map<std::string, std::string> local = {
        {"local/Übersicht.txt", "untracked"},
        {"local/a\\b", "a backslash is a plain character"},
        {"local/c:d", "so is a colon"},
        {"local/..\\x", "and this stays inside"}};
    for (const auto& [name, content] : local) {
        test::write_text(source() / name, content);
    }
    // A name that is not UTF-8 comes back with its bytes too.
    test::write_text(source() / "bad-\xff-name", "restored as it was named");

    test::ProgramResult ran = kivo({"run"});

    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(ran.err.find("Skipping"), std::string::npos) << ran.err;
    std::map<std::string, std::string> expected = local;
    expected["bad-\xff-name"] = "restored as it was named";
    EXPECT_EQ(restored(), expected);
}

TEST_F(BusyTree, AnArchiveFolderInsideTheRepositoryIsNeverBackedUp) {
    configure(source() / "backups");
    test::write_text(source() / "notes.txt", "notes");
    for (int run = 0; run < 3; ++run) {
        test::ProgramResult ran = kivo({"run"});
        ASSERT_EQ(ran.exit_code, 0) << ran.err;
        EXPECT_NE(ran.out.find("Files backup: 1, total size: 5 bytes."), std::string::npos)
            << ran.out;
    }
    EXPECT_EQ(files_below(m_archive / "proj"),
              (std::map<std::string, std::string>{{"notes.txt", "notes"}}));
}

TEST_F(BusyTree, TwoRunsAtOnceEndCleanlyAndTheArchiveStaysTrue) {
    configure(m_temp / "archive");
    for (int i = 0; i < 300; ++i) {
        test::write_text(source() / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i)),
                         std::string(2000 + i, 'x'));
    }
    test::ProgramResult first;
    test::ProgramResult second;
    std::thread other([&] { first = kivo({"run"}); });
    second = kivo({"run"});
    other.join();

    // Both end; when they overlapped, one says so and wrote nothing.
    for (const test::ProgramResult* result : {&first, &second}) {
        if (result->exit_code != 0) {
            EXPECT_EQ(result->exit_code, 1) << result->err;
            // Its last line; a warning that the archive folder was new may stand before it.
            const std::string& err = result->err;
            const size_t last_line = err.rfind('\n', err.size() >= 2 ? err.size() - 2 : 0);
            const std::string line =
                last_line == std::string::npos ? err : err.substr(last_line + 1);
            // The pid is named once the holder has written it.
            EXPECT_TRUE(line.starts_with("Backup failed: Another kivo process ")) << err;
            EXPECT_EQ(result->err.find("os error 0"), std::string::npos);
        }
    }
    EXPECT_TRUE(first.exit_code == 0 || second.exit_code == 0);
    ASSERT_EQ(kivo({"run"}).exit_code, 0);
    std::map<std::string, std::string> source_files = files_below(source());
    source_files.erase(".kivo.ignore");
    EXPECT_EQ(restored(), source_files);
}

TEST_F(BusyTree, ARunKilledBetweenPlacingAndCommittingIsRepairedByTheNext) {
    configure(m_temp / "archive");
    test::write_text(source() / "cfg", "version ONE");
    const auto old_time = fs::last_write_time(source() / "cfg");
    ASSERT_EQ(kivo({"run"}).exit_code, 0);
    test::write_text(source() / "cfg", "version TWO");

    // The catalog's write lock is held elsewhere, so the run waits at its
    // commit with its copies already in place, and is killed there.
    test::ProgramResult killed;
    {
        test::CatalogLockHolder lock(m_archive / "kivo.db", m_temp / "lock");
        test::ProgramOptions options;
        options.env["HOME"] = home().string();
        // The run is killed once its new copy is in place: it then waits for
        // the catalog, whose busy timeout is far longer than this takes.
        const std::string script =
            "\"$0\" run & pid=$!\n"
            "for i in $(seq 400); do\n"
            "  grep -q TWO \"$1\" 2>/dev/null && break\n"
            "  sleep 0.01\n"
            "done\n"
            "kill -9 $pid; wait $pid; exit $?\n";
        killed = test::run_program(
            {"bash", "-c", script, test::kivo_binary(), (m_archive / "proj/cfg").string()},
            options);
    }
    EXPECT_EQ(killed.exit_code, 137) << killed.err;
    EXPECT_EQ(test::read_text(m_archive / "proj/cfg"), "version TWO");

    // The content the newest session records, with its size and time.
    test::write_text(source() / "cfg", "version ONE");
    fs::last_write_time(source() / "cfg", old_time);
    EXPECT_EQ(restored(), (std::map<std::string, std::string>{{"cfg", "version ONE"}}));
    ASSERT_EQ(kivo({"run"}).exit_code, 0);
    EXPECT_EQ(restored(), (std::map<std::string, std::string>{{"cfg", "version ONE"}}));
    EXPECT_EQ(test::read_text(m_archive / "proj/cfg"), "version ONE");
}

TEST_F(BusyTree, ACatalogThatCannotGrowFailsTheRunAndTheLastSessionStaysExact) {
    configure(m_temp / "archive");
    std::map<std::string, std::string> first;
    for (int i = 0; i < 10; ++i) {
        first["f" + std::to_string(i)] = "first " + std::to_string(i);
        test::write_text(source() / ("f" + std::to_string(i)), first["f" + std::to_string(i)]);
    }
    ASSERT_EQ(kivo({"run"}).exit_code, 0);
    for (int i = 0; i < 1200; ++i) {
        test::write_text(source() / "many" / std::to_string(i), "x");
    }
    test::write_text(source() / "f0", "changed, but never recorded");

    // No file may grow past 100 KiB in this run: the catalog's new session
    // cannot be written (the signal is ignored, so the writes fail instead).
    test::ProgramOptions options;
    options.env["HOME"] = home().string();
    test::ProgramResult failed = test::run_program(
        {"bash", "-c", "trap '' XFSZ; ulimit -f 100; exec \"$0\" run", test::kivo_binary()},
        options);

    EXPECT_EQ(failed.exit_code, 3) << failed.err;
    EXPECT_NE(failed.err.find("Error archiving 'proj': Database transactional logging failed: "),
              std::string::npos)
        << failed.err;
    EXPECT_EQ(restored(), first);
    ASSERT_EQ(kivo({"run"}).exit_code, 0);
    EXPECT_EQ(restored().size(), 1210u);
}

// Whether this process can read `path`: root passes over permission bits.
bool can_read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return in.is_open() && in.get() != std::ifstream::traits_type::eof();
}

// The start of a command line under which permission bits hold, also for
// root: setpriv without the capabilities that pass over them. None when
// there is no way here.
std::optional<std::vector<std::string>> bound_by_permissions(const fs::path& unreadable_file) {
    if (!can_read(unreadable_file)) {
        return std::vector<std::string>{};
    }
    const std::vector<std::string> setpriv = {"setpriv",
                                              "--inh-caps=-dac_override,-dac_read_search",
                                              "--bounding-set=-dac_override,-dac_read_search"};
    if (!fs::exists("/usr/bin/setpriv")) {
        return std::nullopt;
    }
    std::vector<std::string> probe = setpriv;
    probe.insert(probe.end(), {"cat", unreadable_file.string()});
    if (test::run_program(probe).exit_code == 0) {
        return std::nullopt;
    }
    return setpriv;
}

// A file and a folder of the source closed to everyone (opened again when the
// test ends), and kivo run where those permission bits hold.
class ClosedToKivo {
  public:
    ClosedToKivo(fs::path home, fs::path file, fs::path folder)
        : m_home(std::move(home)), m_file(std::move(file)), m_folder(std::move(folder)) {
        fs::permissions(m_file, fs::perms::none);
        fs::permissions(m_folder, fs::perms::none);
        m_prefix = bound_by_permissions(m_file);
    }
    ~ClosedToKivo() {
        std::error_code ec;
        fs::permissions(m_folder, fs::perms::owner_all, ec);
        fs::permissions(m_file, fs::perms::owner_read | fs::perms::owner_write, ec);
    }
    ClosedToKivo(const ClosedToKivo&) = delete;
    ClosedToKivo& operator=(const ClosedToKivo&) = delete;

    bool holds() const { return m_prefix.has_value(); }

    test::ProgramResult kivo(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = *m_prefix;
        argv.push_back(test::kivo_binary());
        argv.insert(argv.end(), args.begin(), args.end());
        test::ProgramOptions options;
        options.env["HOME"] = m_home.string();
        return test::run_program(argv, options);
    }

  private:
    fs::path m_home;
    fs::path m_file;
    fs::path m_folder;
    std::optional<std::vector<std::string>> m_prefix;
};

// An unreadable file and an unreadable folder fail only themselves: the rest
// is archived and recorded, both are named with the reason, the run ends
// with status 3, and its dry run names the same two.
TEST_F(BusyTree, UnreadableFilesAndFoldersFailOnlyThemselves) {
    configure(m_temp / "archive");
    test::write_text(source() / "a.txt", "alpha");
    test::write_text(source() / "locked.txt", "nobody may read this");
    test::write_text(source() / "private" / "inner.txt", "inside a closed folder");
    ClosedToKivo closed(home(), source() / "locked.txt", source() / "private");
    if (!closed.holds()) {
        GTEST_SKIP() << "permission bits cannot be made to hold here";
    }
    auto bound_kivo = [&](const std::vector<std::string>& args) { return closed.kivo(args); };
    const std::string denied = "Permission denied (os error 13)";
    const std::string file_warning = "Warning: Skipping '" + (source() / "locked.txt").string() +
                                     "': it could not be read: " + denied + "\n";
    const std::string folder_warning = "Warning: Skipping '" + (source() / "private").string() +
                                       "': the folder could not be read: " + denied + "\n";

    test::ProgramResult planned = bound_kivo({"run", "--dry-run"});
    test::ProgramResult ran = bound_kivo({"run"});

    EXPECT_EQ(planned.exit_code, 0) << planned.err;
    EXPECT_NE(planned.err.find(file_warning), std::string::npos) << planned.err;
    EXPECT_NE(planned.err.find(folder_warning), std::string::npos) << planned.err;
    EXPECT_NE(planned.out.find("  1 files: 1 new, 0 changed, 0 unchanged, 0 to remove, 2 "
                               "unreadable; "),
              std::string::npos)
        << planned.out;
    EXPECT_EQ(ran.exit_code, 3) << ran.err;
    EXPECT_NE(ran.err.find(file_warning), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find(folder_warning), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find("Error archiving"), std::string::npos) << ran.err;
    EXPECT_NE(ran.out.find("Success: Archive successfully completed. Files backup: 1, total size: "
                           "5 bytes.\n  1 new, 0 changed, 0 unchanged, 0 removed, 2 unreadable; "),
              std::string::npos)
        << ran.out;
    EXPECT_EQ(restored(), (std::map<std::string, std::string>{{"a.txt", "alpha"}}));
}

// A file or folder that cannot be read for a while (locked, closed to us)
// keeps the copies it has: a one-way run records them again as they were
// instead of deleting them as if the files were gone.
TEST_F(BusyTree, WhatCannotBeReadKeepsItsLastCopyInAOneWayRepository) {
    configure(m_temp / "archive");
    const std::map<std::string, std::string> files = {{"a.txt", "alpha"},
                                                      {"locked.txt", "nobody may read this"},
                                                      {"private/inner.txt", "inside"}};
    for (const auto& [name, bytes] : files) {
        test::write_text(source() / name, bytes);
    }
    ASSERT_EQ(kivo({"run"}).exit_code, 0);
    ClosedToKivo closed(home(), source() / "locked.txt", source() / "private");
    if (!closed.holds()) {
        GTEST_SKIP() << "permission bits cannot be made to hold here";
    }
    auto bound_kivo = [&](const std::vector<std::string>& args) { return closed.kivo(args); };

    test::ProgramResult planned = bound_kivo({"run", "--dry-run"});
    test::ProgramResult ran = bound_kivo({"run"});

    EXPECT_NE(planned.out.find(" 0 to remove, 2 unreadable; "), std::string::npos) << planned.out;
    EXPECT_EQ(ran.exit_code, 3) << ran.err;
    EXPECT_NE(ran.err.find("Warning: 2 file(s) that could not be read keep their copies from the "
                           "previous session\n"),
              std::string::npos)
        << ran.err;
    EXPECT_NE(ran.out.find("Files backup: 3, total size: 31 bytes.\n  0 new, 0 changed, 1 "
                           "unchanged, 0 removed, 2 unreadable; "),
              std::string::npos)
        << ran.out;
    EXPECT_EQ(restored(), files);
}

}  // namespace
}  // namespace kivo
