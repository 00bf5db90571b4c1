// Kills backup runs at random moments and checks after each kill that the
// catalog's newest session still describes the archive.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "archive/discovery.h"
#include "backup_fixture.h"

extern char** environ;

namespace kivo::test {
namespace {

using Clock = std::chrono::steady_clock;

pid_t start_tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), std::string(KIVO_TOOLS_DIR) + "/backup_tool");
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
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

class BackupCrashTest : public BackupFixture {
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

    // Between runs: about a third of the files change, one may vanish, one appears.
    void change_files() {
        std::vector<std::string> present;
        for (const auto& [relative, versions] : m_versions) {
            if (fs::exists(m_source / relative)) {
                present.push_back(relative);
            }
        }
        std::uniform_int_distribution<int> third(0, 2);
        for (const std::string& relative : present) {
            if (third(m_random) == 0) {
                write_version(relative);
            }
        }
        if (!present.empty() && third(m_random) == 0) {
            fs::remove(m_source / present[m_random() % present.size()]);
        }
        write_version("new/d" + std::to_string(m_random() % 8) + "/f" +
                      std::to_string(m_versions.size()));
    }

    std::vector<std::string> tool_args() const {
        return {path_to_text(m_target), path_to_text(m_source), "proj"};
    }

    // Position of `hash` among the versions of the file, or -1.
    int version_of(const std::string& relative, const std::string& hash) {
        const std::vector<std::string>& versions = m_versions[relative];
        for (size_t i = versions.size(); i-- > 0;) {
            if (versions[i] == hash) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // The newest session is complete, and each of its records names an archived
    // copy holding the recorded content or, where a stopped run already put a
    // newer copy in place without recording it, a later version of the file.
    void check_newest_session(bool run_completed) {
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
        Result<std::optional<ArchiveSession>> session =
            latest_archive_session(catalog, (*repository)->id);
        ASSERT_TRUE(session.ok()) << session.error();
        if (!session->has_value()) {
            ASSERT_FALSE(run_completed);
            return;
        }
        Result<std::vector<FileRecord>> listed = list_file_records(catalog, (*session)->id);
        ASSERT_TRUE(listed.ok()) << listed.error();
        ASSERT_EQ(static_cast<int64_t>(listed->size()), (*session)->file_count);
        for (const FileRecord& record : *listed) {
            const fs::path copy = m_target / "proj" / record.relative_path;
            ASSERT_TRUE(fs::is_regular_file(copy)) << record.relative_path;
            std::string held = file_sha256(copy);
            if (held == record.sha256_hash) {
                EXPECT_EQ(static_cast<int64_t>(fs::file_size(copy)), record.file_size);
            }
            if (run_completed) {
                EXPECT_EQ(held, record.sha256_hash) << record.relative_path;
                EXPECT_EQ(held, file_sha256(m_source / record.relative_path));
            } else if (held != record.sha256_hash) {
                EXPECT_GT(version_of(record.relative_path, held),
                          version_of(record.relative_path, record.sha256_hash))
                    << record.relative_path << ": the archived copy is older than its record";
            }
        }
        if (run_completed) {
            Result<std::vector<fs::path>> discovered =
                discover_local_files(path_to_text(m_source), {});
            ASSERT_TRUE(discovered.ok());
            EXPECT_EQ(discovered->size(), listed->size());
        }
    }

    void run_to_completion() {
        int status = wait_for(start_tool(tool_args()));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        check_newest_session(true);
    }

    std::mt19937 m_random{20240601};
    std::map<std::string, std::vector<std::string>> m_versions;
};

TEST_F(BackupCrashTest, NewestSessionDescribesTheArchiveAfterEveryKill) {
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
        pid_t pid = start_tool(tool_args());
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(m_random)));
        ::kill(pid, SIGKILL);
        wait_for(pid);
        check_newest_session(false);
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

}  // namespace
}  // namespace kivo::test
