// Which sessions the keep rules keep: a pure function of the sessions' times
// and the rules, with the reasons for each session kept. The rules mean what
// restic's `forget --keep-*` options mean:
//   last N     the N newest sessions;
//   hourly N   for the N newest hours that have sessions, the newest session
//              of each hour; daily, weekly (ISO weeks), monthly and yearly
//              likewise;
// a session any rule keeps is kept, and the newest session always is.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "config/keep_rules.h"

namespace kivo {

// A session's time as the clock on the wall showed it when it was written.
struct WallTime {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;    // 1 to 31
    int hour = 0;   // 0 to 23
};

struct RetentionInput {
    int64_t id = 0;
    // None when the catalog's text is no time: such a session is kept.
    std::optional<WallTime> time;
};

struct RetentionVerdict {
    int64_t id = 0;
    bool keep = false;
    std::vector<KeepRule> reasons;  // in the rules' order; empty when dropped
    bool newest = false;            // kept as the newest session
    bool no_time = false;           // kept because its time cannot be read
};

// One verdict per session, in the given order, which must be newest first.
std::vector<RetentionVerdict> apply_retention(const std::vector<RetentionInput>& newest_first,
                                              const KeepRules& rules);

// The ISO 8601 week of a date: year * 100 + week (1 to 53), the year being
// the one the week belongs to (Monday 30 December 2024 is in week 1 of 2025).
int iso_week_key(int year, int month, int day);

}  // namespace kivo
