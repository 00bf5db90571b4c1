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

// What should have been archived and was not: a line per reason, files and
// folders apart, in the words the run log keeps too.
TEST(RunReport, WhatWasLeftOutIsCountedByWhy) {
    MissedCounts none;
    MissedCounts one_each;
    one_each.unreadable_files = 1;
    one_each.unreadable_folders = 1;
    one_each.vanished_files = 1;
    one_each.vanished_folders = 1;
    one_each.not_regular = 1;
    MissedCounts many;
    many.unreadable_files = 1200;
    many.not_regular = 2;
    struct Case {
        MissedCounts missed;
        std::vector<std::string> lines;
        std::string words;
    };
    const Case cases[] = {
        {none, {}, ""},
        {one_each,
         {"  1 file left out: could not be read", "  1 folder left out: could not be read",
          "  1 file left out: vanished during the run",
          "  1 folder left out: vanished during the run", "  1 file left out: not a regular file"},
         "2 could not be read, 2 vanished during the run, 1 not a regular file"},
        {many,
         {"  1,200 files left out: could not be read", "  2 files left out: not a regular file"},
         "1200 could not be read, 2 not a regular file"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(left_out_lines(c.missed), c.lines);
        EXPECT_EQ(left_out_words(c.missed), c.words);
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
