#include <time.h>

#include "platform/local_time.h"

namespace kivo {

std::optional<LocalTime> local_time(std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    // Floor, so that an instant before 1970 keeps a non-negative fraction.
    auto whole = floor<seconds>(instant);
    auto fraction = duration_cast<nanoseconds>(instant - whole);
    __time64_t seconds_since_epoch = static_cast<__time64_t>(whole.time_since_epoch().count());
    struct tm broken {};
    if (_localtime64_s(&broken, &seconds_since_epoch) != 0) {
        return std::nullopt;
    }
    // The offset in force at this instant, daylight saving included: the local
    // fields read as if they were UTC, minus the instant itself.
    struct tm copy = broken;
    __time64_t local_as_utc = _mkgmtime64(&copy);
    if (local_as_utc == -1) {
        return std::nullopt;
    }
    LocalTime local;
    local.year = broken.tm_year + 1900;
    local.month = broken.tm_mon + 1;
    local.day = broken.tm_mday;
    local.hour = broken.tm_hour;
    local.minute = broken.tm_min;
    local.second = broken.tm_sec;
    local.nanosecond = static_cast<int32_t>(fraction.count());
    local.utc_offset_seconds = static_cast<int32_t>(local_as_utc - seconds_since_epoch);
    return local;
}

}  // namespace kivo
