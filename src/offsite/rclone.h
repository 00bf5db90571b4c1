// rclone as a process: the command lines Kivo gives it and what its answers
// mean. Nothing here knows the remote's layout; remote_layout.* does.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"

namespace kivo {

// How to install rclone, the line a missing program gets.
inline constexpr std::string_view k_rclone_missing =
    "rclone is not installed: install it (on Debian: apt install rclone; on Windows: put "
    "rclone.exe on PATH), or name it with rclone_program in kivo.toml";

// rclone's own error, from its standard error: the last line that reports
// one, without its time stamp and level ("Failed to create file system for
// \"x:\": didn't find section in config file"); the last line when none does.
std::string rclone_error_text(const std::string& err);

// The flags every command gets: no prompts, no colours, our own listing of
// what moved.
std::vector<std::string> rclone_common_flags();

// What rclone's statistics say of a transfer so far.
struct RcloneProgress {
    size_t files_done = 0;  // files it reported copied
    int percent = 0;        // of the bytes it means to send
};
using RcloneProgressSink = std::function<void(const RcloneProgress&)>;

// Reads rclone's log (at INFO, with one-line statistics) as it arrives: a
// line "{name}: Copied (...)" per file, and "{x} / {y}, {p}%, ..." for the
// bytes.
class RcloneStatsReader {
  public:
    explicit RcloneStatsReader(RcloneProgressSink sink) : m_sink(std::move(sink)) {}
    void feed(std::string_view chunk);

  private:
    void line(std::string_view text);
    RcloneProgressSink m_sink;
    std::string m_partial;
    RcloneProgress m_state;
};

class Rclone {
  public:
    // `program`: a path or a name looked up on the search path. A deadline
    // ends every command still running then (tests stop a copy midway so).
    explicit Rclone(std::string program,
                    std::optional<std::chrono::milliseconds> deadline = std::nullopt)
        : m_program(std::move(program)), m_deadline(deadline) {}

    // The bytes of one remote file, none when it is not there (rclone's exit
    // statuses 3 and 4: folder or file not found). Error: "rclone: {its error}".
    Result<std::optional<std::string>> read_file(const std::string& remote) const;
    // Writes `bytes` as one remote file (rclone rcat).
    Status write_file(const std::string& remote, const std::string& bytes) const;
    // Uploads or downloads one file to an exact name (rclone copyto).
    Status copy_file(const std::string& from, const std::string& to) const;
    // Moves one remote file over another (rclone moveto).
    Status move_file(const std::string& from, const std::string& to) const;
    // Every file below a remote folder (its path below it, '/'-separated) with
    // its size; an absent folder is empty.
    Result<std::map<std::string, uint64_t>> list_files(const std::string& remote) const;
    // The folders directly in a remote folder.
    Result<std::vector<std::string>> list_folders(const std::string& remote) const;
    // Copies the files `names` lists from folder `from` into folder `to`
    // (either may be local), those of the same size left as they are; `few`:
    // each is looked up alone instead of `from` being listed.
    Status copy_listed(const std::string& from, const std::string& to,
                       const std::vector<std::string>& names,
                       const std::filesystem::path& list_file, bool few) const;
    // Copies every file of folder `from` into folder `to`, those of the same
    // size left as they are; `few` when they are few against what `to` holds
    // (each is then looked up alone instead of `to` being listed). With a
    // sink, rclone's statistics are read as they come.
    Status copy_folder(const std::string& from, const std::string& to, bool few,
                       const RcloneProgressSink& progress = {}) const;
    // Deletes the files `names` lists from a remote folder.
    Status delete_listed(const std::string& remote, const std::vector<std::string>& names,
                         const std::filesystem::path& list_file) const;

  private:
    Result<ProcessOutput> run(std::vector<std::string> args, std::string input = {},
                              const std::function<void(std::string_view)>& on_err = {}) const;
    Status run_checked(std::vector<std::string> args, std::string input = {}) const;

    std::string m_program;
    std::optional<std::chrono::milliseconds> m_deadline;
};

}  // namespace kivo
