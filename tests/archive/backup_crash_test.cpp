// Kills backup runs at random moments and checks after each kill that every
// session the catalog keeps still restores to exactly its recorded bytes and
// permission bits; and kills a restore half-way through a file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "archive/archive_layout.h"
#include "archive/discovery.h"
#include "archive/restore.h"
#include "backup_fixture.h"

extern char** environ;

namespace kivo::test {
namespace {

using Clock = std::chrono::steady_clock;

// Starts tests/tools/NAME.cpp's program, its output thrown away.
pid_t start_tool(const std::vector<std::string>& args, const std::string& name = "backup_tool") {
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), std::string(KIVO_TOOLS_DIR) + "/" + name);
    std::vector<char*> pointers;
    for (std::string& arg : argv) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << pointers[0];
    return spawned == 0 ? pid : -1;
}

// Kills the tool started as `pid`. A tool that never started is no process:
// kill(-1) would end every process this user may signal.
void kill_tool(pid_t pid) {
    ASSERT_GT(pid, 0) << "the tool did not start";
    ::kill(pid, SIGKILL);
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The parameter: one-way sync (true) or snapshot mode.
class BackupCrashTest : public BackupFixture, public ::testing::WithParamInterface<bool> {
  protected:
    // Gives a file new content of a random size and remembers every version.
    void write_version(const std::string& relative) {
        std::uniform_int_distribution<size_t> size(0, 24 * 1024);
        std::string seed = std::to_string(m_random()) + "\n";
        std::string content;
        for (size_t length = size(m_random); content.size() < length;) {
            content += seed;
        }
        content += "version " + std::to_string(m_versions[relative].size());
        write_text(m_source / relative, content);
        m_versions[relative].push_back(to_hex(sha256(content)));
    }

    // Between runs: about a third of the files change, about a sixth change
    // only their permission bits, one may vanish, one appears.
    void change_files() {
        std::vector<std::string> present;
        for (const auto& [relative, versions] : m_versions) {
            if (fs::exists(m_source / relative)) {
                present.push_back(relative);
            }
        }
        std::uniform_int_distribution<int> third(0, 2);
        std::uniform_int_distribution<int> sixth(0, 5);
        const fs::perms modes[] = {fs::perms(0600), fs::perms(0640), fs::perms(0755)};
        for (const std::string& relative : present) {
            if (third(m_random) == 0) {
                write_version(relative);
            } else if (sixth(m_random) == 0) {
                fs::permissions(m_source / relative, modes[m_random() % 3],
                                fs::perm_options::replace);
            }
        }
        if (!present.empty() && third(m_random) == 0) {
            fs::remove(m_source / present[m_random() % present.size()]);
        }
        write_version("new/d" + std::to_string(m_random() % 8) + "/f" +
                      std::to_string(m_versions.size()));
    }

    // The permission bits of every source file now, before a run reads them.
    void note_bits() {
        m_run_bits.clear();
        for (const auto& [relative, versions] : m_versions) {
            std::error_code ec;
            const fs::file_status status = fs::symlink_status(m_source / relative, ec);
            if (!ec && fs::is_regular_file(status)) {
                m_run_bits[relative] = static_cast<uint32_t>(status.permissions()) & 07777;
            }
        }
    }

    std::vector<std::string> tool_args() const {
        std::vector<std::string> args = {path_to_text(m_target), path_to_text(m_source), "proj"};
        if (!GetParam()) {
            args.push_back("snapshot");
        }
        return args;
    }

    // Every kept session is complete, and each of its records names a stored
    // copy holding exactly the recorded content, whatever moment the kill hit.
    void check_sessions(bool run_completed) {
        Result<Catalog> opened = open_catalog(path_to_text(m_target), [](const std::string&) {});
        ASSERT_TRUE(opened.ok()) << opened.error();
        Catalog catalog = std::move(opened).value();
        Result<std::optional<Repository>> repository =
            find_repository_by_path(catalog, path_to_text(m_source));
        ASSERT_TRUE(repository.ok()) << repository.error();
        if (!repository->has_value()) {
            ASSERT_FALSE(run_completed);
            return;
        }
        const ArchiveLayout layout = archive_folder().layout("proj", false).value();
        std::vector<int64_t> sessions = session_ids(catalog, (*repository)->id);
        if (sessions.empty()) {
            ASSERT_FALSE(run_completed);
            return;
        }
        if (GetParam() && run_completed) {
            EXPECT_EQ(sessions.size(), 1u) << "a one-way repository keeps one session";
        }
        for (int64_t session : sessions) {
            // A session no check saw yet is the last run's: one run makes at most one.
            const auto& bits = m_session_bits.try_emplace(session, m_run_bits).first->second;
            Result<std::optional<ArchiveSession>> row = find_archive_session(catalog, session);
            ASSERT_TRUE(row.ok() && row->has_value());
            Result<std::vector<FileRecord>> listed = list_file_records(catalog, session);
            ASSERT_TRUE(listed.ok()) << listed.error();
            ASSERT_EQ(static_cast<int64_t>(listed->size()), (*row)->file_count);
            for (const FileRecord& record : *listed) {
                std::optional<fs::path> copy = layout.stored_copy(record);
                ASSERT_TRUE(copy && fs::is_regular_file(*copy)) << record.relative_path;
                EXPECT_EQ(file_sha256(*copy), record.sha256_hash)
                    << "session " << session << ": " << record.relative_path;
                EXPECT_EQ(static_cast<int64_t>(fs::file_size(*copy)), record.file_size);
                // What a restore of this session gives the file.
                const auto noted = bits.find(record.relative_path);
                ASSERT_NE(noted, bits.end()) << record.relative_path;
                EXPECT_EQ(record.permissions, std::optional<uint32_t>(noted->second))
                    << "session " << session << ": " << record.relative_path;
            }
            if (run_completed && session == sessions.back()) {
                for (const FileRecord& record : *listed) {
                    EXPECT_EQ(record.sha256_hash, file_sha256(m_source / record.relative_path));
                }
                Result<std::vector<fs::path>> discovered =
                    discover_local_files(path_to_text(m_source), {});
                ASSERT_TRUE(discovered.ok());
                EXPECT_EQ(discovered->size(), listed->size());
            }
        }
    }

    // The repository's session ids, oldest first.
    static std::vector<int64_t> session_ids(Catalog& catalog, int64_t repo_id) {
        std::vector<int64_t> ids;
        Result<SqliteStatement> statement = SqliteStatement::prepare(
            catalog.connection(),
            "SELECT id FROM archives WHERE repo_id = " + std::to_string(repo_id) + " ORDER BY id");
        EXPECT_TRUE(statement.ok());
        while (statement) {
            Result<bool> row = statement->step();
            if (!row || !*row) {
                break;
            }
            ids.push_back(*statement->column_int64(0));
        }
        return ids;
    }

    void run_to_completion() {
        note_bits();
        int status = wait_for(start_tool(tool_args()));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        check_sessions(true);
    }

    std::mt19937 m_random{20240601};
    std::map<std::string, std::vector<std::string>> m_versions;
    std::map<std::string, uint32_t> m_run_bits;
    std::map<int64_t, std::map<std::string, uint32_t>> m_session_bits;
};

TEST_P(BackupCrashTest, EveryKeptSessionRestoresExactlyAfterEveryKill) {
    constexpr int k_rounds = 20;
    // Bounds the test on a slow or busy machine; most faults show in the first rounds.
    constexpr auto k_budget = std::chrono::seconds(6);
    for (int i = 0; i < 40; ++i) {
        write_version("dir" + std::to_string(i % 5) + "/file" + std::to_string(i));
    }
    run_to_completion();
    change_files();
    Clock::time_point started = Clock::now();
    run_to_completion();
    const auto run_time = Clock::now() - started;

    std::uniform_int_distribution<long> delay_us(
        0, std::chrono::duration_cast<std::chrono::microseconds>(run_time).count());
    const Clock::time_point deadline = Clock::now() + k_budget;
    for (int round = 0; round < k_rounds && Clock::now() < deadline; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        change_files();
        note_bits();
        pid_t pid = start_tool(tool_args());
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(m_random)));
        ASSERT_NO_FATAL_FAILURE(kill_tool(pid));
        wait_for(pid);
        check_sessions(false);
        if (HasFatalFailure()) {
            return;
        }
        if (round == k_rounds / 2) {
            run_to_completion();
        }
    }
    // Whatever the kills left, the next complete run repairs it.
    run_to_completion();
}

INSTANTIATE_TEST_SUITE_P(Modes, BackupCrashTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OneWay" : "Snapshot";
                         });

// The names in `folder` of the form a restore gives its unfinished files.
std::vector<std::string> unfinished_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".kivo-restore-")) {
            names.push_back(name);
        }
    }
    return names;
}

using RestoreKillTest = BackupFixture;

TEST_F(RestoreKillTest, AKilledRestoresUnfinishedFileIsRemovedByTheNextRestoreThere) {
    write_text(m_source / "sub/big.bin", std::string(100000, 'b'));
    write_text(m_source / "sub/small.txt", "small");
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    const fs::path destination = m_dir / "out";

    // The restore stalls reading big.bin's copy, its unfinished file made.
    pid_t pid =
        start_tool({path_to_text(m_target), "proj", path_to_text(destination), "stall", "big.bin"},
                   "restore_tool");
    while (unfinished_in(destination / "sub").empty()) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0)
            << "the restore ended without stalling: " << status;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NO_FATAL_FAILURE(kill_tool(pid));
    wait_for(pid);
    // small.txt's may be left unfinished too.
    ASSERT_FALSE(unfinished_in(destination / "sub").empty());

    Result<RestoreOutcome> restored =
        restore_archive(repo, latest(repo)->id, path_to_text(destination), archive_folder(),
                        catalog(), std::nullopt);

    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_TRUE(restored->ok()) << restored->problems.front();
    EXPECT_EQ(tree_of(destination),
              (std::vector<std::string>{"sub", "sub/big.bin", "sub/small.txt"}));
    EXPECT_EQ(read_text(destination / "sub/big.bin"), std::string(100000, 'b'));
}

// A run killed once its copies are placed and before its session is recorded,
// with the file then put back as the latest session has it: the dry run calls
// changed exactly what the next run copies again.
using KilledRunTest = BackupFixture;

TEST_F(KilledRunTest, TheDryRunListsWhatTheNextRunCopies) {
    write_text(m_source / "cfg", "version ONE");
    write_text(m_source / "same", "never changes");
    set_mtime(m_source / "cfg", 1600000000);
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    write_text(m_source / "cfg", "version TWO");
    const int status = wait_for(
        start_tool({path_to_text(m_target), path_to_text(m_source), "proj", "stop-before-commit"}));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    ASSERT_EQ(read_text(archive_of(repo) / "cfg"), "version TWO");
    write_text(m_source / "cfg", "version ONE");
    set_mtime(m_source / "cfg", 1600000000);

    std::set<std::string> listed;
    for (const auto& [path, state] : planned_states(repo)) {
        EXPECT_NE(state, PlannedState::new_file) << path;
        if (state == PlannedState::changed) {
            listed.insert(path);
        }
    }
    // What the run copies, from its own count: the archive's inode numbers
    // cannot tell, since a freed one is handed out again at once.
    const BackupSummary summary = backup_summarized(repo);

    EXPECT_EQ(listed, std::set<std::string>{"cfg"});
    EXPECT_EQ(summary.new_files, 0u);
    EXPECT_EQ(summary.changed_files, listed.size());
    EXPECT_EQ(summary.unchanged_files, 1u);
    EXPECT_EQ(read_text(archive_of(repo) / "cfg"), "version ONE");
}

// A run killed after it moved whole new folders of copies into place (nothing
// stood at their paths yet) and before its session is recorded: the kept
// session still restores exactly, none of those uncommitted copies is reused
// though the files look as they did then, and the next run deletes those whose
// files are gone.
TEST_F(KilledRunTest, CopiesMovedInAsNewFoldersAreNeitherReusedNorKept) {
    write_text(m_source / "kept/a", "kept a");
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    // New folders two deep, and a new file beside a kept one.
    write_text(m_source / "fresh/deep/x", "killed x");
    write_text(m_source / "fresh/y", "killed y");
    write_text(m_source / "gone/z", "killed z");
    write_text(m_source / "kept/b", "killed b");
    for (const char* file : {"fresh/deep/x", "fresh/y", "gone/z", "kept/b"}) {
        set_mtime(m_source / file, 1600000000);
    }
    const int status = wait_for(
        start_tool({path_to_text(m_target), path_to_text(m_source), "proj", "stop-before-commit"}));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    ASSERT_EQ(read_text(archive_of(repo) / "fresh/deep/x"), "killed x");
    ASSERT_EQ(read_text(archive_of(repo) / "gone/z"), "killed z");

    // The killed run's session was never recorded: the kept one restores as it was.
    const fs::path restored_to = m_dir / "out";
    Result<RestoreOutcome> restored =
        restore_archive(repo, latest(repo)->id, path_to_text(restored_to), archive_folder(),
                        catalog(), std::nullopt);
    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_TRUE(restored->ok());
    EXPECT_EQ(tree_of(restored_to), (std::vector<std::string>{"kept", "kept/a"}));
    EXPECT_EQ(read_text(restored_to / "kept/a"), "kept a");

    // Same sizes and times, other bytes: a reused copy would keep the old ones.
    write_text(m_source / "fresh/deep/x", "second x");
    write_text(m_source / "fresh/y", "second y");
    write_text(m_source / "kept/b", "second b");
    for (const char* file : {"fresh/deep/x", "fresh/y", "kept/b"}) {
        set_mtime(m_source / file, 1600000000);
    }
    fs::remove_all(m_source / "gone");
    const BackupSummary summary = backup_summarized(repo);

    EXPECT_EQ(summary.new_files, 3u);
    EXPECT_EQ(summary.unchanged_files, 1u);
    EXPECT_EQ(read_text(archive_of(repo) / "fresh/deep/x"), "second x");
    EXPECT_EQ(read_text(archive_of(repo) / "fresh/y"), "second y");
    EXPECT_EQ(read_text(archive_of(repo) / "kept/b"), "second b");
    EXPECT_FALSE(fs::exists(archive_of(repo) / "gone")) << "an uncommitted copy was kept";
}

}  // namespace
}  // namespace kivo::test
