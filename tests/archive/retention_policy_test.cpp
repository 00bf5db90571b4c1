// The keep rules as restic defines them, case by case: which sessions are
// kept and by which rules, from the sessions' wall-clock times alone.
#include "archive/retention_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "archive/forget.h"

namespace kivo {
namespace {

// "2026-03-01 14" or "-" for a session whose time cannot be read.
std::optional<WallTime> at(const std::string& text) {
    if (text == "-") {
        return std::nullopt;
    }
    // Fields are read at fixed positions, so the text needs its leading zeros: in "2026-03-01 14"
    // the year starts at 0, the month at 5, the day at 8 and the hour at 11.
    return WallTime{std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)),
                    std::stoi(text.substr(8, 2)), std::stoi(text.substr(11, 2))};
}

// A verdict as one word: "drop", or "keep:" and the reasons.
std::string verdict_text(const RetentionVerdict& verdict) {
    if (!verdict.keep) {
        return "drop";
    }
    std::string text = "keep:";
    for (KeepRule rule : verdict.reasons) {
        // "keep:" is 5 characters long, so a longer text already holds a reason and needs a comma:
        // last and daily give "keep:last,daily".
        text += std::string(text.size() > 5 ? "," : "") + std::string(keep_rule_name(rule));
    }
    // A session can be kept without any rule counting it, either because its time is unreadable or
    // because it is the newest.
    if (verdict.reasons.empty()) {
        text += verdict.no_time ? "no-time" : "newest";
    }
    return text;
}

// Rules that are not listed keep the value a new KeepRules gives them.
KeepRules rules_of(std::initializer_list<std::pair<KeepRule, int64_t>> counts) {
    KeepRules rules;
    for (const auto& [rule, count] : counts) {
        rules[rule] = count;
    }
    return rules;
}

TEST(RetentionPolicy, KeepsWhatEachRuleKeeps) {
    using R = KeepRule;
    struct Case {
        const char* name;
        KeepRules rules;
        std::vector<std::string> times;     // newest first
        std::vector<std::string> verdicts;  // one per session
    };
    // A rule spends its count on periods that have a session and keeps the newest of each. With
    // daily 2, 03-03 12h and 03-02 20h are kept, the earlier sessions of those days are dropped,
    // and 03-01 finds the count used up. With monthly 1 and yearly 2, 2026-03-05 uses both rules,
    // 2026-02-01 gets neither, and 2025-12-31 opens the second year.
    const std::vector<Case> cases = {
        {"last keeps the newest N",
         rules_of({{R::last, 2}}),
         {"2026-03-04 10", "2026-03-03 10", "2026-03-02 10", "2026-03-01 10"},
         {"keep:last", "keep:last", "drop", "drop"}},
        {"more than there are keeps all",
         rules_of({{R::last, 10}}),
         {"2026-03-04 10", "2026-03-03 10", "2026-03-02 10"},
         {"keep:last", "keep:last", "keep:last"}},
        {"daily keeps the newest of each day",
         rules_of({{R::daily, 2}}),
         {"2026-03-03 12", "2026-03-03 09", "2026-03-02 20", "2026-03-02 08", "2026-03-01 10"},
         {"keep:daily", "drop", "keep:daily", "drop", "drop"}},
        {"hourly counts hours that have sessions, not hours of the clock",
         rules_of({{R::hourly, 2}}),
         {"2026-03-03 10", "2026-03-03 10", "2026-03-01 08", "2026-02-01 08"},
         {"keep:hourly", "drop", "keep:hourly", "drop"}},
        {"weekly takes ISO weeks across the turn of the year",
         rules_of({{R::weekly, 2}}),
         // Wednesday and Monday of 2025-W01, Sunday and Monday of 2024-W52.
         {"2025-01-01 10", "2024-12-30 10", "2024-12-29 10", "2024-12-23 10"},
         {"keep:weekly", "drop", "keep:weekly", "drop"}},
        {"monthly and yearly together",
         rules_of({{R::monthly, 1}, {R::yearly, 2}}),
         {"2026-03-05 10", "2026-02-01 10", "2025-12-31 23", "2025-06-01 10", "2024-01-01 10"},
         {"keep:monthly,yearly", "drop", "keep:yearly", "drop", "drop"}},
        {"a session kept by two rules names both",
         rules_of({{R::last, 1}, {R::daily, 2}}),
         {"2026-03-02 18", "2026-03-02 09", "2026-03-01 18", "2026-03-01 09"},
         {"keep:last,daily", "drop", "keep:daily", "drop"}},
        {"a session without a time is kept and counts for last only",
         rules_of({{R::daily, 1}}),
         {"2026-03-02 18", "-", "2026-03-01 18"},
         {"keep:daily", "keep:no-time", "drop"}},
        {"the newest is kept when no rule can count it",
         rules_of({{R::daily, 1}}),
         {"-", "2026-03-01 18", "2026-02-01 18"},
         {"keep:no-time", "keep:daily", "drop"}},
        {"no sessions", rules_of({{R::last, 3}}), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RetentionInput> inputs;
        for (size_t i = 0; i < c.times.size(); ++i) {
            // Ids run down from 100 in step with the newest-first order, so a verdict returned out
            // of order shows up as a wrong id.
            inputs.push_back({static_cast<int64_t>(100 - i), at(c.times[i])});
        }
        const std::vector<RetentionVerdict> verdicts = apply_retention(inputs, c.rules);
        // Fatal on a mismatch, because the loop below indexes both lists by the same position.
        ASSERT_EQ(verdicts.size(), c.verdicts.size());
        for (size_t i = 0; i < verdicts.size(); ++i) {
            EXPECT_EQ(verdicts[i].id, inputs[i].id);
            EXPECT_EQ(verdict_text(verdicts[i]), c.verdicts[i]) << "session " << i;
        }
    }
}

TEST(RetentionPolicy, IsoWeeksBelongToTheYearOfTheirThursday) {
    struct Case {
        int year, month, day;
        int key;
    };
    // The key is the ISO year times 100 plus the week. 2024-12-30 is a Monday whose Thursday is
    // 2025-01-02, hence 202501; 2021-01-03 is a Sunday whose Thursday is 2020-12-31, hence week 53
    // of 2020.
    const Case cases[] = {
        {2024, 12, 30, 202501}, {2025, 1, 1, 202501},   {2024, 12, 29, 202452},
        {2021, 1, 3, 202053},   {2020, 12, 31, 202053}, {2021, 1, 4, 202101},
        {2026, 12, 31, 202653}, {2027, 1, 1, 202653},   {2027, 1, 4, 202701},
        {2008, 12, 29, 200901}, {2010, 1, 3, 200953},   {2024, 2, 29, 202409},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(iso_week_key(c.year, c.month, c.day), c.key)
            << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(RetentionPolicy, WallTimeIsTheTimestampsOwnClock) {
    // In UTC this moment is 04:05 on March 2. Expecting day 1 and hour 23 proves that the offset
    // is not applied, so sessions are grouped by the day their own clock showed.
    std::optional<WallTime> time = wall_time_of("2024-03-01T23:05:09.123456789-05:00");
    ASSERT_TRUE(time.has_value());
    EXPECT_EQ(time->year, 2024);
    EXPECT_EQ(time->month, 3);
    EXPECT_EQ(time->day, 1);
    EXPECT_EQ(time->hour, 23);
    // The last text has a full date and time but no offset and is still unreadable, so an offset
    // is required even though it does not change the result. Month 13 shows that ranges are
    // checked too.
    for (const char* text :
         {"", "2024-03-01", "2024-13-01T10:00:00+00:00", "yesterday", "2024-03-01T10:00:00"}) {
        EXPECT_FALSE(wall_time_of(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace kivo
