#include "main/time_text.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "db/timestamp.h"
#include "platform/local_time.h"

namespace kivo {

std::string display_time_of(int64_t unix_seconds) {
    const std::chrono::system_clock::time_point instant{std::chrono::seconds(unix_seconds)};
    // Outside what the system converts, UTC still names the instant.
    const LocalTime local = local_time(instant).value_or([&] {
        using namespace std::chrono;
        const sys_days day = floor<days>(sys_seconds{seconds(unix_seconds)});
        const year_month_day date{day};
        const hh_mm_ss<seconds> clock{sys_seconds{seconds(unix_seconds)} - day};
        LocalTime utc;
        utc.year = static_cast<int>(date.year());
        utc.month = static_cast<int>(static_cast<unsigned>(date.month()));
        utc.day = static_cast<int>(static_cast<unsigned>(date.day()));
        utc.hour = static_cast<int>(clock.hours().count());
        utc.minute = static_cast<int>(clock.minutes().count());
        utc.second = static_cast<int>(clock.seconds().count());
        return utc;
    }());
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.year, local.month,
                  local.day, local.hour, local.minute, local.second);
    return text;
}

std::string display_time(std::string_view catalog_timestamp) {
    const std::optional<int64_t> seconds = catalog_timestamp_seconds(catalog_timestamp);
    if (!seconds) {
        return std::string(catalog_timestamp);
    }
    return display_time_of(*seconds);
}

}  // namespace kivo
