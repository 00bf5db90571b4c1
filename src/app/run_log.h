// The run log, ~/.kivo/kivo.log: one line per backup run (when, whether the
// scheduler started it, the exit status, what became of each repository),
// kept to its last lines so that it never grows without end. It is how a run
// that no one watched tells its result.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kivo {

struct RunLogEntry {
    std::string time;  // local time, RFC 3339 with its offset, whole seconds
    bool scheduled = false;
    int exit_status = 0;
    // Per repository "{name}: archived" or "{name}: failed: {error}", joined
    // by "; ", and the failure line of a run that ended early.
    std::string outcome;
};

inline constexpr size_t k_run_log_lines = 1000;

// config_dir() joined with "kivo.log". Error: as config_dir().
Result<std::filesystem::path> run_log_path();

// The entry as one line without its break:
// "{time} scheduled|manual exit {status} {outcome}"; line breaks and other
// control characters in the outcome become spaces.
std::string run_log_line(const RunLogEntry& entry);

// The entry of a line run_log_line made; none for any other text.
std::optional<RunLogEntry> parse_run_log_line(std::string_view line);

// Appends the entry's line, keeping only the last `keep` lines and no more
// than 16 MiB (a larger file, however it grew, is trimmed to its last lines
// that fit). The file is replaced whole and atomically, so a reader never sees
// half of it. Error: the file cannot be read or written (OS error text).
Status append_run_log(const std::filesystem::path& file, const RunLogEntry& entry,
                      size_t keep = k_run_log_lines);

// The newest entry of a scheduled run among the file's last 16 MiB; none
// when the file is missing or holds none. Error: the file cannot be read.
Result<std::optional<RunLogEntry>> last_scheduled_run(const std::filesystem::path& file);

// The local time of now in the log's form.
std::string run_log_time_now();

}  // namespace kivo
