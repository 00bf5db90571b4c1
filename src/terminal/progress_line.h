// The progress line of a run or a restore: one line on standard error,
// rewritten in place while files are worked on and cleared at the end. Drawn
// only when standard error is a terminal, so logs and captured output never
// hold it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace kivo {

// How far the work has come: files and bytes done of all there are.
struct ProgressCounts {
    size_t files_done = 0;
    size_t files_total = 0;
    uint64_t bytes_done = 0;
    uint64_t bytes_total = 0;
};

class ProgressLine {
  public:
    // Draws on standard error when it is a terminal; otherwise does nothing.
    explicit ProgressLine(std::string label);
    // Draws on `out` when `enabled`.
    ProgressLine(std::ostream& out, bool enabled, std::string label);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Whether anything is drawn at all; when not, a caller may skip the work
    // that counting bytes costs.
    bool enabled() const { return m_enabled; }

    // Draws the state (at most every tenth of a second, and the last file).
    void update(const ProgressCounts& state);

    // Wipes the line; the next output starts at the left edge.
    void clear();

  private:
    void draw(const std::string& text);

    std::ostream& m_out;
    bool m_enabled;
    std::string m_label;
    std::chrono::steady_clock::time_point m_started;
    std::chrono::steady_clock::time_point m_last_draw;
    size_t m_drawn_width = 0;  // characters on the line now
};

// "{label}: {done}/{total} files, {bytes done} of {bytes total}, {rate}".
std::string progress_text(const std::string& label, const ProgressCounts& state,
                          std::chrono::steady_clock::duration elapsed);

}  // namespace kivo
