#include "app/run_log.h"

#include <charconv>
#include <chrono>
#include <vector>

#include "config/config.h"
#include "db/timestamp.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/local_time.h"

namespace kivo {

namespace {

// A thousand lines are far below this. The log never holds more: a file that
// grew past it (long lines, another program) loses its oldest lines, never its
// use, so a run is always recorded and status always sees the last one.
constexpr size_t k_log_file_limit = 16 * 1024 * 1024;
constexpr size_t k_read_block = 64 * 1024;

constexpr std::string_view k_scheduled = "scheduled";
constexpr std::string_view k_manual = "manual";
constexpr std::string_view k_exit = "exit";

std::string one_line(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    return line;
}

// The next word of `rest` up to a space, which is taken off with it.
std::optional<std::string_view> next_word(std::string_view& rest) {
    size_t space = rest.find(' ');
    if (space == std::string_view::npos || space == 0) {
        return std::nullopt;
    }
    std::string_view word = rest.substr(0, space);
    rest.remove_prefix(space + 1);
    return word;
}

// The file's lines without their breaks, of its last k_log_file_limit bytes
// at most (the line cut there left out); none when nothing is there. Only a
// regular file is read, so a FIFO at the name never blocks a run.
Result<std::vector<std::string>> log_lines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    if (is_absent(file)) {
        return lines;
    }
    Result<File> opened = File::open_regular(file);
    KIVO_TRY(opened);
    std::string text;
    bool cut = false;
    std::string block(k_read_block, '\0');
    for (;;) {
        Result<size_t> got = opened->read(block.data(), block.size());
        KIVO_TRY(got);
        if (*got == 0) {
            break;
        }
        text.append(block, 0, *got);
        // Trimmed now and then, not at every block: the tail is what is kept.
        if (text.size() > 2 * k_log_file_limit) {
            text.erase(0, text.size() - k_log_file_limit);
            cut = true;
        }
    }
    if (text.size() > k_log_file_limit) {
        text.erase(0, text.size() - k_log_file_limit);
        cut = true;
    }
    size_t at = 0;
    if (cut) {
        const size_t end = text.find('\n');
        at = end == std::string::npos ? text.size() : end + 1;
    }
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

}  // namespace

Result<std::filesystem::path> run_log_path() {
    Result<std::filesystem::path> dir = config_dir();
    KIVO_TRY(dir);
    return *dir / "kivo.log";
}

std::string run_log_line(const RunLogEntry& entry) {
    return one_line(entry.time) + " " + std::string(entry.scheduled ? k_scheduled : k_manual) +
           " " + std::string(k_exit) + " " + std::to_string(entry.exit_status) + " " +
           one_line(entry.outcome);
}

std::optional<RunLogEntry> parse_run_log_line(std::string_view line) {
    std::string_view rest = line;
    std::optional<std::string_view> time = next_word(rest);
    std::optional<std::string_view> origin = next_word(rest);
    std::optional<std::string_view> exit_word = next_word(rest);
    std::optional<std::string_view> status = next_word(rest);
    if (!time || !origin || (*origin != k_scheduled && *origin != k_manual) || !exit_word ||
        *exit_word != k_exit || !status) {
        return std::nullopt;
    }
    RunLogEntry entry{std::string(*time), *origin == k_scheduled, 0, std::string(rest)};
    auto [end, ec] =
        std::from_chars(status->data(), status->data() + status->size(), entry.exit_status);
    if (ec != std::errc() || end != status->data() + status->size()) {
        return std::nullopt;
    }
    return entry;
}

Status append_run_log(const std::filesystem::path& file, const RunLogEntry& entry, size_t keep) {
    Result<std::vector<std::string>> lines = log_lines(file);
    KIVO_TRY(lines);
    lines->push_back(run_log_line(entry));
    size_t first = lines->size() > keep ? lines->size() - keep : 0;
    // Within its bound in bytes too: the oldest lines go first, the new one stays.
    size_t bytes = 0;
    for (size_t i = first; i < lines->size(); ++i) {
        bytes += (*lines)[i].size() + 1;
    }
    while (bytes > k_log_file_limit && first + 1 < lines->size()) {
        bytes -= (*lines)[first].size() + 1;
        ++first;
    }
    std::string text;
    for (size_t i = first; i < lines->size(); ++i) {
        text += (*lines)[i];
        text += '\n';
    }
    Result<bool> made = make_folders(file.parent_path());
    if (!made) {
        return error(made.error());
    }
    if (*made) {
        // The folder of kivo.toml, owner-only as a save would make it.
        (void)set_permissions(file.parent_path(), 0700);
    }
    return write_file_atomic(file, text);
}

Result<std::optional<RunLogEntry>> last_scheduled_run(const std::filesystem::path& file) {
    Result<std::vector<std::string>> lines = log_lines(file);
    KIVO_TRY(lines);
    for (auto line = lines->rbegin(); line != lines->rend(); ++line) {
        std::optional<RunLogEntry> entry = parse_run_log_line(*line);
        if (entry && entry->scheduled) {
            return entry;
        }
    }
    return std::optional<RunLogEntry>();
}

std::string run_log_time_now() {
    std::optional<LocalTime> now = local_time(std::chrono::system_clock::now());
    if (!now) {
        return catalog_timestamp_now();
    }
    now->nanosecond = 0;
    return format_catalog_timestamp(*now);
}

}  // namespace kivo
