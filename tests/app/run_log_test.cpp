// The run log: its one-line entries, the last scheduled run found among the
// others, and the file kept to its last lines.
#include "app/run_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace kivo {
namespace {

TEST(RunLog, AnEntryIsOneLineThatReadsBack) {
    RunLogEntry entry{"2027-01-02T04:00:01+01:00", true, 3,
                      "work: archived; notes: failed: bad\nline\tand\rmore"};
    const std::string line = run_log_line(entry);
    EXPECT_EQ(line,
              "2027-01-02T04:00:01+01:00 scheduled exit 3 work: archived; notes: failed: bad "
              "line and more");
    std::optional<RunLogEntry> read = parse_run_log_line(line);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->time, entry.time);
    EXPECT_TRUE(read->scheduled);
    EXPECT_EQ(read->exit_status, 3);
    EXPECT_EQ(read->outcome, "work: archived; notes: failed: bad line and more");

    EXPECT_EQ(run_log_line({"2027-01-02T04:00:01Z", false, 0, ""}),
              "2027-01-02T04:00:01Z manual exit 0 ");
    for (const char* other : {"", "just text", "2027 scheduled exit x out", "2027 later exit 0 out",
                              "2027 manual status 0 out"}) {
        EXPECT_FALSE(parse_run_log_line(other).has_value()) << other;
    }
}

TEST(RunLog, TheLastScheduledRunIsTheNewestScheduledLine) {
    test::TempDir temp;
    const auto file = temp / "kivo.log";
    Result<std::optional<RunLogEntry>> none = last_scheduled_run(file);
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(none->has_value());

    test::write_text(file,
                     "2027-01-01T01:00:00+00:00 scheduled exit 0 a: archived\n"
                     "2027-01-01T02:00:00+00:00 scheduled exit 1 Backup failed: busy\n"
                     "2027-01-01T03:00:00+00:00 manual exit 0 a: archived\n"
                     "a line someone wrote\n");
    Result<std::optional<RunLogEntry>> last = last_scheduled_run(file);
    ASSERT_TRUE(last.ok()) << last.error();
    ASSERT_TRUE(last->has_value());
    EXPECT_EQ((*last)->time, "2027-01-01T02:00:00+00:00");
    EXPECT_EQ((*last)->exit_status, 1);
    EXPECT_EQ((*last)->outcome, "Backup failed: busy");

    // A folder at the log's name cannot be read: that is said, not taken for no log.
    EXPECT_FALSE(last_scheduled_run(temp.path()).ok());
}

TEST(RunLog, AppendingKeepsTheLastThousandLines) {
    test::TempDir temp;
    const auto file = temp / "home" / ".kivo" / "kivo.log";
    // The folder is made when missing.
    ASSERT_TRUE(append_run_log(file, {"t0", false, 0, "first"}).ok());
    EXPECT_EQ(test::read_text(file), "t0 manual exit 0 first\n");

    struct Case {
        size_t lines_before;
        size_t first_kept;  // the number of the oldest line left
    };
    for (const Case& c : {Case{998, 0}, Case{999, 1}, Case{1000, 2}, Case{1500, 502}}) {
        SCOPED_TRACE(c.lines_before);
        std::string text;
        for (size_t i = 0; i < c.lines_before; ++i) {
            text += "t" + std::to_string(i) + " manual exit 0 line " + std::to_string(i) + "\n";
        }
        test::write_text(file, text);
        ASSERT_TRUE(append_run_log(file, {"tA", true, 0, "new"}).ok());
        ASSERT_TRUE(append_run_log(file, {"tB", true, 3, "newer"}).ok());
        const std::string kept = test::read_text(file);
        const size_t lines = static_cast<size_t>(std::count(kept.begin(), kept.end(), '\n'));
        EXPECT_EQ(lines, std::min<size_t>(c.lines_before + 2, k_run_log_lines));
        EXPECT_EQ(kept.substr(0, kept.find('\n')), c.first_kept < c.lines_before
                                                       ? "t" + std::to_string(c.first_kept) +
                                                             " manual exit 0 line " +
                                                             std::to_string(c.first_kept)
                                                       : std::string("tA scheduled exit 0 new"));
        EXPECT_TRUE(kept.ends_with("tA scheduled exit 0 new\ntB scheduled exit 3 newer\n"));
    }
}

TEST(RunLog, ALogPastItsBoundIsTrimmedToItsLastLinesNotFrozen) {
    test::TempDir temp;
    const auto file = temp / "kivo.log";
    constexpr size_t k_bound = 16 * 1024 * 1024;
    // 300 lines of 64 KiB: 18.75 MiB, past the bound in bytes, not in lines.
    const std::string padding(64 * 1024 - 40, 'x');
    std::string text;
    for (size_t i = 0; i < 300; ++i) {
        text += "t" + std::to_string(i) + " scheduled exit 0 " + padding + "\n";
    }
    test::write_text(file, text);

    ASSERT_TRUE(append_run_log(file, {"tA", true, 3, "new"}).ok());
    const std::string kept = test::read_text(file);
    EXPECT_LE(kept.size(), k_bound);
    EXPECT_GT(kept.size(), k_bound - 2 * 64 * 1024);
    EXPECT_TRUE(kept.ends_with("tA scheduled exit 3 new\n"));
    // Whole lines only: the oldest kept one starts as every line does.
    EXPECT_TRUE(kept.starts_with("t")) << kept.substr(0, 20);
    EXPECT_EQ(kept.substr(kept.find(' '), 18), " scheduled exit 0 ");
    // The newest run is what status reads.
    Result<std::optional<RunLogEntry>> last = last_scheduled_run(file);
    ASSERT_TRUE(last.ok()) << last.error();
    ASSERT_TRUE(last->has_value());
    EXPECT_EQ((*last)->exit_status, 3);

    // A file already past the bound is read from its tail as well.
    test::write_text(file, text + "tB scheduled exit 1 older\n");
    last = last_scheduled_run(file);
    ASSERT_TRUE(last.ok()) << last.error();
    ASSERT_TRUE(last->has_value());
    EXPECT_EQ((*last)->outcome, "older");
}

}  // namespace
}  // namespace kivo
