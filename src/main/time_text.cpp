/*
 * Turns times into whole-second text. display_time goes through Unix seconds and so comes out in
 * the system's zone, while display_time_in_its_offset keeps the parsed fields with their offset.
 * Both end in whole_seconds.
 */
#include "main/time_text.h"

#include <chrono>
#include <optional>

#include "db/timestamp.h"

namespace kivo {

namespace {

// format_catalog_timestamp without a fraction is exactly the form people read.
std::string whole_seconds(LocalTime fields) {
    // The fraction is cut, not rounded: 12:00:59.9 shows as 12:00:59.
    fields.nanosecond = 0;
    return format_catalog_timestamp(fields);
}

}  // namespace

std::string display_time_of(int64_t unix_seconds) {
    return whole_seconds(local_or_utc_time(
        std::chrono::system_clock::time_point{std::chrono::seconds(unix_seconds)}));
}

std::string display_time(std::string_view catalog_timestamp) {
    const std::optional<int64_t> seconds = catalog_timestamp_seconds(catalog_timestamp);
    if (!seconds) {
        return std::string(catalog_timestamp);
    }
    return display_time_of(*seconds);
}

std::string display_time_in_its_offset(std::string_view catalog_timestamp) {
    const std::optional<LocalTime> fields = parse_catalog_timestamp(catalog_timestamp);
    if (!fields) {
        return std::string(catalog_timestamp);
    }
    return whole_seconds(*fields);
}

}  // namespace kivo
