// Catalog timestamps: local time as RFC 3339 text with a numeric offset
// ("2024-03-01T14:05:09.123+01:00"), the form of created_at and timestamp;
// and the compact local form that names a backup run's temporary folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/local_time.h"

namespace kivo {

// The local time of `instant`, or UTC (offset 0), which still names it
// truthfully, when the system cannot convert it.
LocalTime local_or_utc_time(std::chrono::system_clock::time_point instant);

// The catalog timestamp of the given local fields: the fraction only when the
// nanoseconds are not zero, with 3, 6 or 9 digits (the fewest that are exact);
// the offset as "+hh:mm" / "-hh:mm", "+00:00" for UTC.
std::string format_catalog_timestamp(const LocalTime& local);

// "%Y%m%d%H%M%S" of the given local fields.
std::string format_compact_timestamp(const LocalTime& local);

// The catalog timestamp of an instant in the system's time zone.
std::string catalog_timestamp(std::chrono::system_clock::time_point instant);

// The catalog timestamp of now.
std::string catalog_timestamp_now();

// "%Y%m%d%H%M%S" of now in local time.
std::string compact_local_timestamp_now();

// The fields of a catalog timestamp as it is written, with the offset it
// carries (Z as 0) and any fraction dropped: RFC 3339 with a numeric offset or
// Z ("T", "t" or a space between date and time); none for another form.
std::optional<LocalTime> parse_catalog_timestamp(std::string_view timestamp);

// The instant a catalog timestamp names, in whole seconds since 1970 (any
// fraction dropped); none where parse_catalog_timestamp gives none.
std::optional<int64_t> catalog_timestamp_seconds(std::string_view timestamp);

}  // namespace kivo
