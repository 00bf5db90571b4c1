// The worker pool gives what a one-item-at-a-time loop gives: results in item
// order and the error of the earliest failing item; the backup and the restore
// keep that promise when several files fail at once.
#include "archive/work_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "archive/discovery.h"
#include "archive/restore.h"
#include "backup_fixture.h"
#include "platform/processors.h"
#include "support/skip_on_windows.h"

namespace kivo::test {
namespace {

// A one-shot signal between two items; the wait gives up after a long while so
// that a pool that never runs the other item fails instead of hanging.
class Signal {
  public:
    void raise() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_raised = true;
        m_changed.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_raised; });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_raised = false;
};

TEST(WorkPool, ResultsComeBackInItemOrderWhateverOrderTheyEndIn) {
    // Item 0 ends only after item 5 has ended on the other thread.
    Signal five_done;
    Result<std::vector<int>> values =
        map_in_order<int>(40, 2, [&](size_t item, size_t worker) -> Result<int> {
            EXPECT_LT(worker, 2u);
            if (item == 0 && !five_done.wait()) {
                return error("item 5 never ran beside item 0");
            }
            if (item == 5) {
                five_done.raise();
            }
            return static_cast<int>(item * 10);
        });

    ASSERT_TRUE(values.ok()) << values.error();
    ASSERT_EQ(values->size(), 40u);
    for (size_t i = 0; i < values->size(); ++i) {
        EXPECT_EQ((*values)[i], static_cast<int>(i * 10));
    }
}

TEST(WorkPool, EarliestFailingItemWinsAndLaterItemsAreNotStarted) {
    // Item 5 fails first in time; item 2, earlier in order, fails after it.
    Signal five_failed;
    std::mutex mutex;
    std::set<size_t> started;
    Status outcome = for_each_in_order(1000, 2, [&](size_t item, size_t) -> Status {
        {
            std::lock_guard<std::mutex> lock(mutex);
            started.insert(item);
        }
        if (item == 2) {
            if (!five_failed.wait()) {
                return error("item 5 never ran beside item 2");
            }
            return error("item 2 failed");
        }
        if (item == 5) {
            five_failed.raise();
            return error("item 5 failed");
        }
        return {};
    });

    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "item 2 failed");
    // Everything before the failures ran; nothing after item 5 was started.
    EXPECT_EQ(started, (std::set<size_t>{0, 1, 2, 3, 4, 5}));
}

TEST(WorkPool, RunsOfItemsGoToOneThreadAndTheEarliestFailureStillWins) {
    // Runs of four: one thread takes 0-3, the other 4-7. Item 6 fails first in
    // time; item 1, earlier in order, fails after it.
    Signal six_failed;
    std::mutex mutex;
    std::set<size_t> started;
    std::map<size_t, size_t> worker_of;
    EarliestError earliest;
    run_indexed(
        1000, 2,
        [&](size_t item, size_t worker) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                started.insert(item);
                worker_of[item] = worker;
            }
            if (item == 1) {
                earliest.offer(item,
                               error(six_failed.wait() ? "item 1 failed" : "item 6 never ran"));
                return false;
            }
            if (item == 6) {
                six_failed.raise();
                earliest.offer(item, error("item 6 failed"));
                return false;
            }
            return true;
        },
        4);

    std::optional<Error> failure = earliest.take();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->text, "item 1 failed");
    // Each run went to one thread, the items before each failure ran, and
    // nothing after a failure in its run or after the runs taken was started.
    EXPECT_EQ(started, (std::set<size_t>{0, 1, 4, 5, 6}));
    EXPECT_EQ(worker_of[0], worker_of[1]);
    EXPECT_EQ(worker_of[4], worker_of[6]);
    EXPECT_NE(worker_of[0], worker_of[4]);
}

TEST(WorkPool, EdgeCounts) {
    // No items: nothing runs.
    Result<std::vector<int>> none = map_in_order<int>(
        0, 4, [](size_t, size_t) -> Result<int> { return error("must not run"); });
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());

    // One worker: everything runs on the calling thread, in order.
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<size_t> order;
    Status serial = for_each_in_order(5, 1, [&](size_t item, size_t worker) -> Status {
        EXPECT_EQ(worker, 0u);
        EXPECT_EQ(std::this_thread::get_id(), caller);
        order.push_back(item);
        return item == 3 ? error("three") : Status{};
    });
    EXPECT_EQ(serial.error(), "three");
    EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3}));

    // One thread per processor the process may use, up to eight.
    EXPECT_EQ(worker_count(), std::min<size_t>(usable_processors(), 8));
}

// Many files, each in a folder of its own, and their discovery order.
class ParallelFailureTest : public BackupFixture {
  protected:
    std::vector<std::string> put_files() {
        for (int i = 0; i < 60; ++i) {
            write_text(m_source / ("f" + std::to_string(i)) / "x.txt", "file " + std::to_string(i));
        }
        Result<std::vector<fs::path>> found = discover_local_files(path_to_text(m_source), {});
        EXPECT_TRUE(found.ok()) << found.error();
        std::vector<std::string> folders;
        for (const fs::path& relative : found ? *found : std::vector<fs::path>{}) {
            folders.push_back(relative.begin()->string());
        }
        return folders;
    }
};

enum class Obstacle { folder_at_file, file_at_folder };

struct TwoFailures {
    Obstacle earlier;
    Obstacle later;
};

const TwoFailures k_two_failures[] = {
    {Obstacle::folder_at_file, Obstacle::file_at_folder},
    {Obstacle::file_at_folder, Obstacle::folder_at_file},
};

TEST_F(ParallelFailureTest, LinksInTheArchiveAreReplacedWhateverTheOrder) {
    KIVO_SKIP_ON_WINDOWS("symbolic links cannot be made here");
    for (const TwoFailures& c : k_two_failures) {
        reset();
        std::vector<std::string> folders = put_files();
        ASSERT_EQ(folders.size(), 60u);
        Repository repo = add_repository("proj", false, true);
        // Links in the archive folder where the 20th and the 45th file's folders
        // belong: a dangling one, and one to a file outside. Neither is followed.
        auto block = [&](const std::string& folder, Obstacle obstacle) {
            fs::create_directories(archive_of(repo));
            if (obstacle == Obstacle::folder_at_file) {
                fs::create_symlink(m_dir / "nowhere", archive_of(repo) / folder);
            } else {
                write_text(m_dir / "a-file", "in the way");
                fs::create_symlink(m_dir / "a-file", archive_of(repo) / folder);
            }
        };
        block(folders[20], c.earlier);
        block(folders[45], c.later);

        backup_ok(repo);

        EXPECT_FALSE(fs::exists(m_dir / "nowhere"));
        EXPECT_EQ(read_text(m_dir / "a-file"), "in the way");
        for (const std::string& folder : folders) {
            EXPECT_EQ(read_text(archive_of(repo) / folder / "x.txt"),
                      read_text(m_source / folder / "x.txt"));
        }
    }
}

TEST_F(ParallelFailureTest, RestoreNamesEveryFailedRecordInRecordOrder) {
    for (const TwoFailures& c : k_two_failures) {
        reset();
        std::vector<std::string> folders = put_files();
        ASSERT_EQ(folders.size(), 60u);
        Repository repo = add_repository("proj", false, true);
        backup_ok(repo);
        const fs::path destination = m_dir / "restored";
        fs::remove_all(destination);
        // A missing archived copy, and a file where a restored file's folder belongs.
        auto block = [&](const std::string& folder, Obstacle obstacle) {
            if (obstacle == Obstacle::folder_at_file) {
                fs::remove(archive_of(repo) / folder / "x.txt");
            } else {
                write_text(destination / folder, "in the way");
            }
        };
        auto problem = [&](const std::string& folder, Obstacle obstacle) {
            // Record paths carry the platform's own separator.
            const std::string prefix =
                "Failed to restore '" + path_to_text(fs::path(folder) / "x.txt") + "': ";
            return obstacle == Obstacle::folder_at_file
                       ? prefix + "Backup file '" +
                             path_to_text(archive_of(repo) / folder / "x.txt") + "' not found"
                       : prefix + "Failed to create path: '" + path_to_text(destination / folder) +
                             "' is a link or not a folder; a restore never follows links";
        };
        block(folders[20], c.earlier);
        block(folders[45], c.later);

        Result<RestoreOutcome> outcome = restore_archive(
            repo, latest(repo)->id, path_to_text(destination), archive_folder(), catalog(), {});

        ASSERT_TRUE(outcome.ok()) << outcome.error();
        EXPECT_EQ(outcome->problems, (std::vector<std::string>{problem(folders[20], c.earlier),
                                                               problem(folders[45], c.later)}));
        // Every other file is in place.
        for (size_t i = 0; i < folders.size(); ++i) {
            if (i != 20 && i != 45) {
                EXPECT_EQ(read_text(destination / folders[i] / "x.txt"),
                          read_text(m_source / folders[i] / "x.txt"));
            }
        }
    }
}

}  // namespace
}  // namespace kivo::test
