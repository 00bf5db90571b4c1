// The texts the per-user schedulers take and give: the systemd user units
// and what systemctl reports, the schtasks arguments and what schtasks
// reports. Portable, so that Linux tests cover the Windows side too; the
// programs themselves are run by scheduler_posix.cpp / scheduler_windows.cpp.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kivo {

enum class ScheduleInterval { hourly, daily, weekly };

// "hourly", "daily", "weekly": the words of `kivo schedule --every`.
std::string_view interval_name(ScheduleInterval interval);
std::optional<ScheduleInterval> interval_from_name(std::string_view name);

// The argument that marks a run as the scheduler's: logged as scheduled, and
// never waiting for a typed password.
inline constexpr const char* k_scheduled_run_flag = "--scheduled";

inline constexpr const char* k_service_unit = "kivo-backup.service";
inline constexpr const char* k_timer_unit = "kivo-backup.timer";
// The task's name in the Task Scheduler, at its root folder.
inline constexpr const char* k_task_name = "Kivo backup";

// `path` as the first word of a systemd command line: in double quotes (it
// may hold spaces), "%" doubled. Error: a path holding a quote, a backslash
// or a control character, which systemd refuses in a program's name.
Result<std::string> systemd_command_word(std::string_view path);

// The service that runs `program run --scheduled` once. Error: as
// systemd_command_word.
Result<std::string> systemd_service_text(std::string_view program);

// The timer that starts the service at the interval, catching up on a run
// missed while the machine was off.
std::string systemd_timer_text(ScheduleInterval interval);

// The interval of a timer file this program wrote; none for any other text.
std::optional<ScheduleInterval> systemd_timer_interval(std::string_view timer_text);

// The "Key=value" lines of `systemctl show`.
std::map<std::string, std::string> systemctl_properties(std::string_view text);

// schtasks arguments: the task created or replaced (/F) for the current user,
// running `"program" run --scheduled`; deleted; queried (CSV without header,
// whose third column is the next run time); its definition as XML.
std::vector<std::string> schtasks_create_arguments(std::string_view program,
                                                   ScheduleInterval interval);
std::vector<std::string> schtasks_delete_arguments();
std::vector<std::string> schtasks_query_arguments();
std::vector<std::string> schtasks_xml_arguments();

// The interval of the task definition schtasks printed as XML; none when it
// is none of ours.
std::optional<ScheduleInterval> task_xml_interval(std::string_view xml);

// The next run time from the CSV line of a query; none when the line has no
// such column or it holds no time.
std::optional<std::string> task_csv_next_run(std::string_view csv);

}  // namespace kivo
