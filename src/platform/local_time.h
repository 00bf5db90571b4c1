// Local calendar time: the broken-down local date and time of an instant,
// together with the offset of local time from UTC at that instant.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace kivo {

struct LocalTime {
    int year = 1970;
    int month = 1;                   // 1 to 12
    int day = 1;                     // 1 to 31
    int hour = 0;                    // 0 to 23
    int minute = 0;                  // 0 to 59
    int second = 0;                  // 0 to 60 (a leap second, where the system reports one)
    int32_t nanosecond = 0;          // 0 to 999999999
    int32_t utc_offset_seconds = 0;  // local time minus UTC, east positive
};

// The local time of `instant` in the system's time zone, or none when the
// system cannot convert it (an instant outside the range it supports).
std::optional<LocalTime> local_time(std::chrono::system_clock::time_point instant);

}  // namespace kivo
