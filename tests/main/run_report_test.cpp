// The closing texts of a run and a restore, worded from what they did.
#include "main/run_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo {
namespace {

TEST(RunReport, TheRunsOutcomeText) {
    BackupSummary nothing;
    nothing.nothing_to_archive = true;
    BackupSummary empty;  // a one-way run told to empty its archive
    BackupSummary some;
    some.recorded_files = 3;
    some.recorded_bytes = 26;
    // Files kept unread count in the session, not among the copies.
    some.total_bytes = 20;
    const std::vector<std::pair<BackupSummary, std::string>> cases = {
        {nothing, "No new or ignored files found to archive."},
        {empty, "Archive successfully completed. Files backup: 0, total size: 0 bytes."},
        {some, "Archive successfully completed. Files backup: 3, total size: 26 bytes."},
    };
    for (const auto& [summary, expected] : cases) {
        EXPECT_EQ(backup_outcome_text(summary), expected);
    }
}

TEST(RunReport, TheRestoresOutcomeText) {
    RestoreOutcome whole;
    whole.file_count = 2;
    whole.destination = "/tmp/out";
    RestoreOutcome partly = whole;
    partly.file_count = 4;
    partly.problems = {"Failed to restore 'c.txt': ...", "Failed to restore 'd.txt': ...",
                       "Restored 'e.txt' differs from its backup: ..."};
    const std::vector<std::pair<RestoreOutcome, std::string>> cases = {
        {whole, "Successfully restored 2 files to '/tmp/out'."},
        {partly,
         "3 of 4 files were not restored exactly (listed above); the others were restored to "
         "'/tmp/out'."},
    };
    for (const auto& [outcome, expected] : cases) {
        EXPECT_EQ(restore_outcome_text(outcome), expected);
    }
}

}  // namespace
}  // namespace kivo
