// A program running on a pseudo-terminal, for tests of what a person at a
// terminal sees and types: start it, send keys, read what it draws, look at the
// screen as a terminal would show it, and collect its exit status.
//
// Send a prompt's keys only after the prompt is drawn (wait_for / wait_for_screen):
// keys typed between two prompts reach a terminal that is not in raw mode.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/render_screen.h"

namespace kivo::test {

// Keys as a terminal sends them.
namespace keys {
inline constexpr char up[] = "\x1b[A";
inline constexpr char down[] = "\x1b[B";
inline constexpr char up_application[] = "\x1bOA";  // arrows in application cursor mode
inline constexpr char down_application[] = "\x1bOB";
inline constexpr char enter[] = "\r";
inline constexpr char space[] = " ";
inline constexpr char esc[] = "\x1b";
inline constexpr char backspace[] = "\x7f";
inline constexpr char ctrl_c[] = "\x03";
}  // namespace keys

struct PtyOptions {
    // Set (or, with a none value, removed) on top of the inherited environment.
    std::map<std::string, std::optional<std::string>> env;
    std::optional<std::filesystem::path> cwd;
    unsigned short rows = 24;
    unsigned short columns = 80;
};

// Upper bound for waiting on output; tests never rely on timing otherwise.
inline constexpr std::chrono::milliseconds k_pty_wait{5000};

class PtySession {
  public:
    // Starts argv[0] (searched on PATH) as the session leader of a new pseudo-terminal.
    explicit PtySession(const std::vector<std::string>& argv, const PtyOptions& options = {});
    // Kills the program when it still runs.
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // Types the bytes.
    void send(std::string_view bytes);

    // Reads until `text` appears in the output after the previous match; false
    // when it did not appear within `limit` or the program closed the terminal.
    bool wait_for(std::string_view text, std::chrono::milliseconds limit = k_pty_wait);

    // Reads until the screen shows `text` on one of its lines.
    bool wait_for_screen(std::string_view text, std::chrono::milliseconds limit = k_pty_wait);

    // Reads everything until the program ends; its exit status, 128 + the signal
    // number when a signal ended it, or -1 when it did not end within `limit`
    // (it is then killed).
    int wait_exit(std::chrono::milliseconds limit = k_pty_wait);

    // Everything the program wrote to the terminal so far.
    const std::string& output() const { return m_output; }

    // The lines the terminal shows now (the last `rows`), right-trimmed, without
    // the empty lines at the bottom.
    std::vector<std::string> screen() const;

    // The terminal's current settings, read on the master side.
    termios settings() const;

    // Sends a signal to the program.
    void signal(int signal_number);

    // Closes the master side: the terminal hangs up.
    void hang_up();

    pid_t pid() const { return m_pid; }

    // Whether the signal that ended the program left a core dump (after wait_exit).
    bool dumped_core() const { return m_dumped_core; }

  private:
    // Reads what is available, waiting at most until `deadline`; false at end of output.
    bool read_some(std::chrono::steady_clock::time_point deadline);

    int m_master = -1;
    pid_t m_pid = -1;
    bool m_output_closed = false;
    std::optional<int> m_exit_status;
    bool m_dumped_core = false;
    std::string m_output;
    size_t m_search_from = 0;
    unsigned short m_rows;
    unsigned short m_columns;
};

}  // namespace kivo::test
