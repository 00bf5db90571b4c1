// The per-user scheduler that starts `kivo run --scheduled` at an interval:
// a systemd user service and timer on Linux, a task in the Task Scheduler on
// Windows. Programs run through the process runner, never a shell; what the
// person is to see comes back as data.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/schedule_text.h"

namespace kivo {

// What a change of the schedule did.
struct ScheduleChange {
    // The files written or removed (the unit files on Linux; none on Windows).
    std::vector<std::filesystem::path> files;
    // The scheduler itself could not be reached (no systemd user manager
    // answered): the commands the person is to run to finish the change.
    std::vector<std::string> commands_left;
    // Something was scheduled before the change (for a removal).
    bool was_scheduled = false;
};

// What is scheduled now.
struct ScheduleState {
    bool scheduled = false;
    std::optional<ScheduleInterval> interval;  // none: the scheduler did not say
    // The next start as the scheduler words it; none when it says none.
    std::optional<std::string> next_run;
    // False when the scheduler could not be asked (no user manager answered),
    // or says the timer is not active.
    bool active = false;
    bool scheduler_answered = false;
    std::string where;  // the timer's file, or the task's name
};

// Schedules `program run --scheduled` at the interval, replacing what this
// program scheduled before. Error: a unit file that cannot be written, or the
// scheduler's own refusal (its message).
Result<ScheduleChange> schedule_runs(const std::filesystem::path& program,
                                     ScheduleInterval interval);

// Removes what schedule_runs set up; nothing scheduled is no error.
Result<ScheduleChange> unschedule_runs();

// What schedule_runs set up, as the scheduler reports it.
Result<ScheduleState> scheduled_runs();

// The absolute path of the program running now. Error: the OS error text.
Result<std::filesystem::path> running_program();

}  // namespace kivo
