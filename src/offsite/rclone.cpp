/*
 * Runs the rclone program for each remote operation and turns its exit status and output into
 * results. Every call goes through Rclone::run, which adds the common flags, the deadline and the
 * input; callers then decide whether a nonzero exit is a failure or just means that something is
 * not there. Lists of names are handed over in a file, and listings are parsed from standard
 * output. For folder copies with a progress sink, the error output is also fed piece by piece to
 * RcloneStatsReader while rclone runs.
 */
#include "offsite/rclone.h"

#include <string_view>
#include <utility>

#include "platform/fs.h"
#include "platform/text.h"

namespace kivo {

namespace {

// rclone's exit statuses for a folder or a file that is not there.
constexpr int k_directory_not_found = 3;
constexpr int k_file_not_found = 4;

std::string_view trimmed(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.remove_suffix(1);
    }
    return line;
}

// "2027/01/04 17:00:00 ERROR : x: Failed ..." without the time and the level.
std::string_view without_log_prefix(std::string_view line) {
    // The time stamp "2027/01/04 17:00:00 " is 20 characters, with slashes at 4 and 7 and a colon
    // at 13. A line without that shape is kept from its start.
    if (line.size() > 20 && line[4] == '/' && line[7] == '/' && line[13] == ':') {
        line.remove_prefix(20);
    }
    for (std::string_view level : {"ERROR : ", "CRITICAL: ", "NOTICE: ", "Fatal error: "}) {
        if (line.starts_with(level)) {
            line.remove_prefix(level.size());
        }
    }
    return line;
}

// One name per line, each ended by a newline, as rclone's --files-from-raw reads it: taken
// literally, without comments or trimming.
Status write_list(const std::filesystem::path& file, const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += name;
        text += '\n';
    }
    return write_file(file, text);
}

}  // namespace

// Picks the last line that looks like an error, or else the last line that is not blank. The
// preference matters when INFO logging is on, as statistics may follow the error that explains the
// failure.
std::string rclone_error_text(const std::string& err) {
    std::string_view chosen;
    std::string_view last;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        if (end == std::string::npos) {
            end = err.size();
        }
        std::string_view line = trimmed(std::string_view(err).substr(start, end - start));
        start = end + 1;
        if (line.empty()) {
            continue;
        }
        last = line;
        if (line.find("ERROR") != std::string_view::npos ||
            line.find("CRITICAL") != std::string_view::npos ||
            line.find("Failed") != std::string_view::npos ||
            line.find("Fatal") != std::string_view::npos) {
            chosen = line;
        }
    }
    std::string_view line = chosen.empty() ? last : chosen;
    if (line.empty()) {
        return "rclone failed without a word";
    }
    return "rclone: " + std::string(without_log_prefix(line));
}

// With --ask-password=false rclone fails on an encrypted configuration it cannot unlock instead of
// waiting at a prompt nobody would answer.
std::vector<std::string> rclone_common_flags() {
    return {"--ask-password=false", "--log-level", "ERROR"};
}

// Chunks can end anywhere, even inside a number, so only lines closed by a newline are read; the
// rest waits in m_partial for the next chunk. Text still unfinished when rclone ends is not
// reported.
void RcloneStatsReader::feed(std::string_view chunk) {
    m_partial.append(chunk);
    size_t start = 0;
    for (size_t end = m_partial.find('\n'); end != std::string::npos;
         end = m_partial.find('\n', start)) {
        line(std::string_view(m_partial).substr(start, end - start));
        start = end + 1;
    }
    m_partial.erase(0, start);
}

void RcloneStatsReader::line(std::string_view text) {
    if (text.find(": Copied (") != std::string_view::npos) {
        // Each such line counts one finished file; the percentage last seen is sent along
        // unchanged.
        ++m_state.files_done;
        m_sink(m_state);
        return;
    }
    // "    4.027 MiB / 28.610 MiB, 14%, 0 B/s, ETA -"
    const size_t slash = text.find(" / ");
    const size_t percent_sign = text.find("%,");
    if (slash == std::string_view::npos || percent_sign == std::string_view::npos ||
        percent_sign < slash) {
        return;
    }
    // Walks back from the percent sign over the digits: in "28.610 MiB, 14%, 0 B/s" it stops at
    // the space before 14 and the loop below builds 1, then 14.
    size_t digits = percent_sign;
    while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9') {
        --digits;
    }
    int percent = 0;
    for (size_t i = digits; i < percent_sign; ++i) {
        percent = percent * 10 + (text[i] - '0');
    }
    // With no digit before the sign, as in "-%", both positions are equal and nothing is reported;
    // values above 100 are dropped as well.
    if (digits < percent_sign && percent <= 100) {
        m_state.percent = percent;
        m_sink(m_state);
    }
}

// An error here means that rclone could not be run or passed its deadline. A nonzero exit is
// returned as a normal result, because read_file and the listings must tell "not found" from other
// failures.
Result<ProcessOutput> Rclone::run(std::vector<std::string> args, std::string input,
                                  const std::function<void(std::string_view)>& on_err) const {
    // The common flags come first, so a caller can override one by giving it again: rclone takes
    // the last value, which is how copy_folder raises the log level.
    std::vector<std::string> full = rclone_common_flags();
    full.insert(full.end(), std::make_move_iterator(args.begin()),
                std::make_move_iterator(args.end()));
    ProcessOptions options;
    options.input = std::move(input);
    options.deadline = m_deadline;
    options.on_error_output = on_err;
    Result<ProcessOutput> done = run_process(m_program, full, options);
    if (!done) {
        return error(std::string(k_rclone_missing) + " (" + done.error() + ")");
    }
    if (done->timed_out) {
        return error("rclone was stopped: it ran past its deadline");
    }
    return done;
}

// For commands where any nonzero exit is a failure and the output is of no interest.
Status Rclone::run_checked(std::vector<std::string> args, std::string input) const {
    Result<ProcessOutput> done = run(std::move(args), std::move(input));
    KIVO_TRY(done);
    if (done->exit_code != 0) {
        return error(rclone_error_text(done->err));
    }
    return {};
}

// An absent file or folder gives an empty optional, while an existing empty file gives an empty
// string. The whole content is held in memory, so this suits small files.
Result<std::optional<std::string>> Rclone::read_file(const std::string& remote) const {
    Result<ProcessOutput> done = run({"cat", remote});
    KIVO_TRY(done);
    if (done->exit_code == k_directory_not_found || done->exit_code == k_file_not_found) {
        return std::optional<std::string>{};
    }
    if (done->exit_code != 0) {
        return error(rclone_error_text(done->err));
    }
    return std::optional<std::string>(std::move(done->out));
}

Status Rclone::write_file(const std::string& remote, const std::string& bytes) const {
    // The bytes go through standard input, so no local file is needed.
    return run_checked({"rcat", remote}, bytes);
}

Status Rclone::copy_file(const std::string& from, const std::string& to) const {
    // Both sides name the file itself; plain `copy` would take the target for a folder.
    return run_checked({"copyto", from, to});
}

Status Rclone::move_file(const std::string& from, const std::string& to) const {
    return run_checked({"moveto", from, to});
}

// Paths in the result are relative to `remote`. A folder that does not exist gives an empty map,
// the same as an empty one.
Result<std::map<std::string, uint64_t>> Rclone::list_files(const std::string& remote) const {
    Result<ProcessOutput> done =
        run({"lsf", "--recursive", "--files-only", "--format", "sp", "--separator", "\t", remote});
    KIVO_TRY(done);
    std::map<std::string, uint64_t> files;
    if (done->exit_code == k_directory_not_found) {
        return files;
    }
    if (done->exit_code != 0) {
        return error(rclone_error_text(done->err));
    }
    size_t start = 0;
    const std::string& out = done->out;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) {
            end = out.size();
        }
        std::string_view line = std::string_view(out).substr(start, end - start);
        start = end + 1;
        // The format puts the size first, so the first tab is always the separator and a tab in a
        // file name survives. "1234<TAB>ab/cd" gives size 1234 for "ab/cd".
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos) {
            continue;
        }
        uint64_t size = 0;
        for (char c : line.substr(0, tab)) {
            if (c >= '0' && c <= '9') {
                size = size * 10 + static_cast<uint64_t>(c - '0');
            }
        }
        files.emplace(std::string(line.substr(tab + 1)), size);
    }
    return files;
}

Result<std::vector<std::string>> Rclone::list_folders(const std::string& remote) const {
    Result<ProcessOutput> done = run({"lsf", "--dirs-only", remote});
    KIVO_TRY(done);
    std::vector<std::string> folders;
    if (done->exit_code == k_directory_not_found) {
        return folders;
    }
    if (done->exit_code != 0) {
        return error(rclone_error_text(done->err));
    }
    size_t start = 0;
    const std::string& out = done->out;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) {
            end = out.size();
        }
        std::string line(trimmed(std::string_view(out).substr(start, end - start)));
        start = end + 1;
        // lsf marks folders with a trailing slash: "photos/" becomes "photos".
        if (line.ends_with('/')) {
            line.pop_back();
        }
        if (!line.empty()) {
            folders.push_back(std::move(line));
        }
    }
    return folders;
}

// --size-only leaves a target file alone when its size already matches, so a copy run again sends
// only what is absent or of another size; equal-sized files are not compared further.
Status Rclone::copy_listed(const std::string& from, const std::string& to,
                           const std::vector<std::string>& names,
                           const std::filesystem::path& list_file, bool few) const {
    KIVO_TRY(write_list(list_file, names));
    std::vector<std::string> args = {
        "copy", "--size-only", "--files-from-raw", path_to_text(list_file), from, to};
    if (few) {
        // Goes in after "copy" and "--size-only", since any later position could part
        // --files-from-raw from its value. With --no-traverse rclone looks up each file by itself,
        // which is cheaper for a short list than listing the folders.
        args.insert(args.begin() + 2, "--no-traverse");
    }
    return run_checked(std::move(args));
}

Status Rclone::copy_folder(const std::string& from, const std::string& to, bool few,
                           const RcloneProgressSink& progress) const {
    std::vector<std::string> args = {"copy", "--size-only"};
    if (few) {
        args.push_back("--no-traverse");
    }
    std::optional<RcloneStatsReader> stats;
    if (progress) {
        stats.emplace(progress);
        // Without a sink these flags stay off and only errors are logged. INFO is needed for the
        // "Copied" lines and the statistics; --stats-one-line gives the form that
        // RcloneStatsReader::line parses.
        for (const char* flag : {"--log-level", "INFO", "--stats", "500ms", "--stats-one-line"}) {
            args.push_back(flag);
        }
    }
    args.push_back(from);
    args.push_back(to);
    // The callback refers to `stats`, which lives until this call has returned. Without a sink an
    // empty function is passed.
    Result<ProcessOutput> done =
        run(std::move(args), {},
            stats ? std::function<void(std::string_view)>(
                        [&stats](std::string_view chunk) { stats->feed(chunk); })
                  : std::function<void(std::string_view)>());
    KIVO_TRY(done);
    if (done->exit_code != 0) {
        return error(rclone_error_text(done->err));
    }
    return {};
}

// The list acts as a filter on `delete`: files below `remote` that it does not name are left
// alone.
Status Rclone::delete_listed(const std::string& remote, const std::vector<std::string>& names,
                             const std::filesystem::path& list_file) const {
    KIVO_TRY(write_list(list_file, names));
    return run_checked({"delete", "--files-from-raw", path_to_text(list_file), remote});
}

}  // namespace kivo
