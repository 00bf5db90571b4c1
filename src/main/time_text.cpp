#include "main/time_text.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "db/timestamp.h"

namespace kivo {

std::string display_time_of(int64_t unix_seconds) {
    const LocalTime local = local_or_utc_time(
        std::chrono::system_clock::time_point{std::chrono::seconds(unix_seconds)});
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
