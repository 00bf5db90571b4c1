// Times as a person reads them: local time "YYYY-MM-DD HH:MM:SS", the one form
// that status, sessions, listings, the menu and summaries show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kivo {

// A catalog timestamp in the system's time zone now; a text of another form
// is shown as it is.
std::string display_time(std::string_view catalog_timestamp);

// Whole seconds since 1970 (a file's modification time) in local time.
std::string display_time_of(int64_t unix_seconds);

}  // namespace kivo
