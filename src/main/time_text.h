// Times as a person reads them: "%Y-%m-%dT%H:%M:%S%:z" (whole seconds, the
// offset as +hh:mm), the one form that status, sessions, listings, the menu
// and summaries show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kivo {

// The instant a catalog timestamp names, in the system's time zone now with
// that zone's offset; a text of another form is shown as it is.
std::string display_time(std::string_view catalog_timestamp);

// Whole seconds since 1970 (a file's modification time) in the system's time
// zone, with its offset.
std::string display_time_of(int64_t unix_seconds);

// A catalog timestamp re-written in the same form but in the offset the text
// itself carries (Z as +00:00), not converted to this machine's zone: the
// status report's "Last Backup". A text of another form is shown as it is.
std::string display_time_in_its_offset(std::string_view catalog_timestamp);

}  // namespace kivo
