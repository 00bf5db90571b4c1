/*
 * Keeps one status line up to date by overwriting it, and wipes it with blanks when it is cleared
 * or destroyed. The width drawn so far ties the steps together: zero means nothing is on the line,
 * so the next update draws at once and a clear writes nothing. The stream must outlive the object,
 * whose destructor may still write to it.
 */
#include "terminal/progress_line.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "platform/terminal.h"
#include "terminal/human_units.h"
#include "terminal/prompt_screen.h"

namespace kivo {

namespace {

constexpr auto k_redraw_interval = std::chrono::milliseconds(100);

}  // namespace

std::string progress_text(const std::string& label, const ProgressCounts& state,
                          std::chrono::steady_clock::duration elapsed) {
    return label + ": " + human_count(state.files_done) + "/" + human_count(state.files_total) +
           " files, " + human_bytes(state.bytes_done) + " of " + human_bytes(state.bytes_total) +
           ", " + human_rate(state.bytes_done, elapsed);
}

ProgressLine::ProgressLine(std::string label)
    : ProgressLine(std::cerr, stderr_is_terminal(), std::move(label)) {}

ProgressLine::ProgressLine(std::ostream& out, bool enabled, std::string label)
    : m_out(out),
      m_enabled(enabled),
      m_label(std::move(label)),
      m_started(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() {
    clear();
}

void ProgressLine::update(const ProgressCounts& state) {
    if (!m_enabled) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const bool last = state.files_done == state.files_total;
    // The width is tested first because m_last_draw holds no real time until the first draw.
    if (m_drawn_width > 0 && !last && now - m_last_draw < k_redraw_interval) {
        return;
    }
    m_last_draw = now;
    draw(progress_text(m_label, state, now - m_started));
}

void ProgressLine::clear() {
    if (m_enabled && m_drawn_width > 0) {
        m_out << '\r' << std::string(m_drawn_width, ' ') << '\r' << std::flush;
        m_drawn_width = 0;
    }
}

// Carriage return and blanks rather than an erase sequence: every console
// understands them.
void ProgressLine::draw(const std::string& text) {
    std::cout.flush();
    const size_t width = display_width(text);
    m_out << '\r' << text;
    if (width < m_drawn_width) {
        m_out << std::string(m_drawn_width - width, ' ');
    }
    m_out << std::flush;
    // Keeps the widest width: after 40 columns and then 37, three blanks cover the tail and clear
    // still wipes 40.
    m_drawn_width = std::max(width, m_drawn_width);
}

}  // namespace kivo
