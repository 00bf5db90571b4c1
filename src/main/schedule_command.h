// `kivo schedule`: the per-user timer that runs `kivo run --scheduled` set
// up, removed or shown, in words.
#pragma once

#include <string_view>

#include "main/cli.h"

namespace kivo {

// Needs neither the archive folder nor the catalog. Returns the exit status.
int run_schedule(const ScheduleCommand& command);

}  // namespace kivo
