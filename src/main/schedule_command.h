// `kivo schedule`: the per-user timer that runs `kivo run --scheduled` set
// up, removed or shown, in words.
#pragma once

#include <string_view>

#include "main/cli.h"

namespace kivo {

inline constexpr std::string_view k_schedule_prefix = "Scheduling failed: ";

// Needs neither the archive folder nor the catalog. Returns the exit status.
int run_schedule(const ScheduleCommand& command);

}  // namespace kivo
