/*
 * Decides for each session of a list whether it is kept, and by which rules. A rule in force maps
 * a session to a bucket number and spends one of its allowance when that number differs from the
 * one it counted last, so a single pass is enough. This needs sessions of one bucket to lie next
 * to each other, which the newest-first order gives.
 */
#include "archive/retention_policy.h"

namespace kivo {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// days_from_civil).
int64_t days_from_civil(int64_t year, int month, int day) {
    // Years are counted from 1 March, so a leap day falls at the end of its year and needs no
    // special case.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// 1 for Monday to 7 for Sunday.
int iso_weekday(int64_t days) {
    // 1970-01-01 was a Thursday.
    const int64_t monday_based = ((days % 7) + 7 + 3) % 7;
    // Day 0 gives 3 above and so 4, Thursday; day -1 gives 2 and so 3, Wednesday, as the added 7
    // lifts a negative remainder.
    return static_cast<int>(monday_based) + 1;
}

// The number of the bucket a session falls in for one rule; sessions of one
// bucket share it. `position` makes every session its own bucket for `last`.
int64_t bucket_of(KeepRule rule, const WallTime& time, size_t position) {
    const int64_t date = int64_t{time.year} * 10000 + time.month * 100 + time.day;
    switch (rule) {
        case KeepRule::last:
            return static_cast<int64_t>(position);
        case KeepRule::hourly:
            return date * 100 + time.hour;
        case KeepRule::daily:
            return date;
        case KeepRule::weekly:
            return iso_week_key(time.year, time.month, time.day);
        case KeepRule::monthly:
            return int64_t{time.year} * 100 + time.month;
        case KeepRule::yearly:
            return time.year;
    }
    return static_cast<int64_t>(position);
}

}  // namespace

int iso_week_key(int year, int month, int day) {
    const int64_t days = days_from_civil(year, month, day);
    // The week's Thursday decides its year.
    const int64_t thursday = days - iso_weekday(days) + 4;
    // Friday 1 January 2021 has its Thursday on 31 December 2020, so the year becomes 2020; that
    // day is 365 days after 1 January 2020, and 365 / 7 + 1 makes it week 53.
    int64_t week_year = year;
    if (thursday < days_from_civil(year, 1, 1)) {
        week_year = year - 1;
    } else if (thursday >= days_from_civil(int64_t{year} + 1, 1, 1)) {
        week_year = int64_t{year} + 1;
    }
    const int64_t week = (thursday - days_from_civil(week_year, 1, 1)) / 7 + 1;
    return static_cast<int>(week_year * 100 + week);
}

std::vector<RetentionVerdict> apply_retention(const std::vector<RetentionInput>& newest_first,
                                              const KeepRules& rules) {
    struct Bucket {
        KeepRule rule;
        int64_t left;
        std::optional<int64_t> last;
    };
    std::vector<Bucket> buckets;
    for (KeepRule rule : k_keep_rules) {
        // A rule set to zero gets no bucket, so `left` starts above zero.
        if (rules[rule] > 0) {
            buckets.push_back({rule, rules[rule], std::nullopt});
        }
    }
    std::vector<RetentionVerdict> verdicts;
    verdicts.reserve(newest_first.size());
    for (size_t position = 0; position < newest_first.size(); ++position) {
        const RetentionInput& session = newest_first[position];
        RetentionVerdict verdict;
        verdict.id = session.id;
        verdict.newest = position == 0;
        verdict.no_time = !session.time;
        for (Bucket& bucket : buckets) {
            if (bucket.left == 0) {
                continue;
            }
            // Without a time a session only counts for `last`.
            if (!session.time && bucket.rule != KeepRule::last) {
                continue;
            }
            // The empty time is reached only under `last`, which uses the position alone.
            const int64_t value =
                bucket_of(bucket.rule, session.time.value_or(WallTime{}), position);
            // An empty `last` differs from any value, so the first session counted opens a bucket.
            // With daily 2 and sessions on the 30th, the 30th and the 29th, the rule keeps the
            // first and third, and `left` goes 2, 1, 1, 0.
            if (bucket.last != value) {
                bucket.last = value;
                --bucket.left;
                verdict.reasons.push_back(bucket.rule);
            }
        }
        verdict.keep = verdict.newest || verdict.no_time || !verdict.reasons.empty();
        verdicts.push_back(std::move(verdict));
    }
    return verdicts;
}

}  // namespace kivo
