/*
 * Turns instants into catalog or compact text and reads catalog text back into fields or seconds.
 * Writing goes from an instant to LocalTime fields, local where the system can convert it and UTC
 * otherwise, and then to text. Reading checks the fixed date and time part first, then skips a
 * fraction, then requires an offset that ends the text; the seconds are worked out from those
 * fields. Nothing is shared between calls.
 */
#include "db/timestamp.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace kivo {

namespace {

LocalTime utc_time(std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    // floor rounds towards the past, so the time of day is not negative before 1970 either: one
    // second before the epoch gives day 1969-12-31 and 86399 seconds into it, 23:59:59. A plain
    // cast would round towards zero and give 1970-01-01 with minus one second.
    auto day_start = floor<days>(instant);
    year_month_day date{day_start};
    auto in_day = floor<nanoseconds>(instant - day_start);
    hh_mm_ss<nanoseconds> clock{in_day};
    LocalTime utc;
    utc.year = static_cast<int>(date.year());
    utc.month = static_cast<int>(static_cast<unsigned>(date.month()));
    utc.day = static_cast<int>(static_cast<unsigned>(date.day()));
    utc.hour = static_cast<int>(clock.hours().count());
    utc.minute = static_cast<int>(clock.minutes().count());
    utc.second = static_cast<int>(clock.seconds().count());
    utc.nanosecond = static_cast<int32_t>(clock.subseconds().count());
    utc.utc_offset_seconds = 0;
    return utc;
}

}  // namespace

LocalTime local_or_utc_time(std::chrono::system_clock::time_point instant) {
    if (auto local = local_time(instant)) {
        return *local;
    }
    return utc_time(instant);
}

std::string format_catalog_timestamp(const LocalTime& local) {
    char buffer[96];
    // Six ints of at most 11 characters and five separators make 71, so the buffer holds any field
    // values and `length` is the true length of the text.
    int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", local.year,
                               local.month, local.day, local.hour, local.minute, local.second);
    std::string text(buffer, static_cast<size_t>(length));

    int32_t nanos = local.nanosecond;
    if (nanos != 0) {
        // The widest unit that divides evenly wins: 123000000 gives ".123", 123456000 gives
        // ".123456" and 123456789 all nine digits. The zero padding matters, as 5000000 must
        // become ".005".
        if (nanos % 1000000 == 0) {
            std::snprintf(buffer, sizeof buffer, ".%03d", nanos / 1000000);
        } else if (nanos % 1000 == 0) {
            std::snprintf(buffer, sizeof buffer, ".%06d", nanos / 1000);
        } else {
            std::snprintf(buffer, sizeof buffer, ".%09d", nanos);
        }
        text += buffer;
    }

    // Whole minutes only; an offset that rounds to zero is "+00:00", never "-00:00".
    int32_t offset = local.utc_offset_seconds;
    // The sign is kept apart from the hours because an offset such as -1800 has 0 hours, which
    // cannot carry a minus; it comes out as "-00:30".
    int32_t magnitude = std::abs(offset);
    int32_t hours = magnitude / 3600;
    int32_t minutes = (magnitude % 3600) / 60;
    char sign = (offset < 0 && (hours != 0 || minutes != 0)) ? '-' : '+';
    std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", sign, hours, minutes);
    text += buffer;
    return text;
}

// Fraction and offset are left out, so two instants within the same second give the same text.
std::string format_compact_timestamp(const LocalTime& local) {
    char buffer[96];
    int length = std::snprintf(buffer, sizeof buffer, "%04d%02d%02d%02d%02d%02d", local.year,
                               local.month, local.day, local.hour, local.minute, local.second);
    return std::string(buffer, static_cast<size_t>(length));
}

std::string catalog_timestamp(std::chrono::system_clock::time_point instant) {
    return format_catalog_timestamp(local_or_utc_time(instant));
}

std::string catalog_timestamp_now() {
    return catalog_timestamp(std::chrono::system_clock::now());
}

std::string compact_local_timestamp_now() {
    return format_compact_timestamp(local_or_utc_time(std::chrono::system_clock::now()));
}

namespace {

// The decimal number of `count` digits at `at`, or none.
std::optional<int> digits_at(std::string_view text, size_t at, size_t count) {
    // Text that is too short yields none here, which lets the parser ask for fixed positions
    // without checking the length first.
    if (at + count > text.size()) {
        return std::nullopt;
    }
    int number = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        number = number * 10 + (text[i] - '0');
    }
    return number;
}

}  // namespace

std::optional<LocalTime> parse_catalog_timestamp(std::string_view timestamp) {
    // "YYYY-MM-DDTHH:MM:SS" ('t' or ' ' also between date and time), then an
    // optional fraction, then "Z" or "+hh:mm".
    const auto year = digits_at(timestamp, 0, 4);
    const auto month = digits_at(timestamp, 5, 2);
    const auto day = digits_at(timestamp, 8, 2);
    const auto hour = digits_at(timestamp, 11, 2);
    const auto minute = digits_at(timestamp, 14, 2);
    const auto second = digits_at(timestamp, 17, 2);
    // The digit checks must stay ahead of the separator checks: once `second` is read, the text
    // has at least 19 characters, so indexes 4 to 16 exist.
    if (!year || !month || !day || !hour || !minute || !second || timestamp[4] != '-' ||
        timestamp[7] != '-' ||
        (timestamp[10] != 'T' && timestamp[10] != 't' && timestamp[10] != ' ') ||
        timestamp[13] != ':' || timestamp[16] != ':') {
        return std::nullopt;
    }
    size_t at = 19;
    if (at < timestamp.size() && timestamp[at] == '.') {
        const size_t fraction = ++at;
        while (at < timestamp.size() && timestamp[at] >= '0' && timestamp[at] <= '9') {
            ++at;
        }
        if (at == fraction) {
            return std::nullopt;  // a point needs a digit after it
        }
    }
    int offset_seconds = 0;
    // Comparing with the full size makes the offset the end of the text, so anything after it is
    // refused. The numeric form takes 6 characters: sign, two digits, colon, two digits.
    if (at + 1 == timestamp.size() && (timestamp[at] == 'Z' || timestamp[at] == 'z')) {
        offset_seconds = 0;
    } else if (at + 6 == timestamp.size() && (timestamp[at] == '+' || timestamp[at] == '-') &&
               timestamp[at + 3] == ':') {
        const auto offset_hours = digits_at(timestamp, at + 1, 2);
        const auto offset_minutes = digits_at(timestamp, at + 4, 2);
        if (!offset_hours || !offset_minutes || *offset_hours > 23 || *offset_minutes > 59) {
            return std::nullopt;
        }
        // "+05:30" gives (5 * 60 + 30) * 60 = 19800 seconds.
        offset_seconds = (*offset_hours * 60 + *offset_minutes) * 60;
        if (timestamp[at] == '-') {
            offset_seconds = -offset_seconds;
        }
    } else {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(*month),
                                           std::chrono::day(*day)};
    // ok() refuses days the month lacks, such as February 30. Second 60 is let through for leap
    // seconds, and catalog_timestamp_seconds then counts it as the first second of the next
    // minute.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    LocalTime fields;
    fields.year = *year;
    fields.month = *month;
    fields.day = *day;
    fields.hour = *hour;
    fields.minute = *minute;
    fields.second = *second;
    fields.utc_offset_seconds = offset_seconds;
    return fields;
}

std::optional<int64_t> catalog_timestamp_seconds(std::string_view timestamp) {
    const std::optional<LocalTime> fields = parse_catalog_timestamp(timestamp);
    if (!fields) {
        return std::nullopt;
    }
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(fields->year),
                              std::chrono::month(static_cast<unsigned>(fields->month)),
                              std::chrono::day(static_cast<unsigned>(fields->day))};
    // Dividing by seconds(1) turns the days since 1970 into a plain count of seconds, negative for
    // earlier dates.
    const int64_t local_seconds = sys_days(date).time_since_epoch() / seconds(1) +
                                  (fields->hour * 60 + fields->minute) * 60 + fields->second;
    // Local time is UTC plus the offset, so the offset is taken away: "1970-01-02T01:00:00+01:00"
    // gives 86400 + 3600 - 3600 = 86400.
    return local_seconds - fields->utc_offset_seconds;
}

}  // namespace kivo
