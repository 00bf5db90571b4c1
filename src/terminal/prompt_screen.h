// The drawing side of the prompts: a block of lines on the terminal that is
// redrawn in place after every key and finally replaced by the lines that stay.
// Widths are counted in terminal columns so that wrapped lines are erased too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "terminal/console.h"

namespace kivo {

// The number of terminal columns the UTF-8 text takes; ANSI sequences take none.
size_t display_width(std::string_view text);

// The text made safe to draw: invalid UTF-8 and control characters become U+FFFD.
std::string printable(std::string_view text);

// The text cut to at most `columns` columns, ending in "…" when it was cut.
std::string fit_width(std::string_view text, size_t columns);

// The last UTF-8 character removed (nothing when empty).
void pop_character(std::string& text);

class LiveArea {
  public:
    explicit LiveArea(Screen& screen) : m_screen(screen) {}

    // Replaces the previous drawing with `lines`; the cursor ends after the text
    // of line `cursor_line` (after the last line when out of range).
    Status draw(const std::vector<std::string>& lines, size_t cursor_line = SIZE_MAX);

    // Replaces the drawing with `lines`, which stay, and moves to the next line.
    Status finish(const std::vector<std::string>& lines);

    // Leaves the drawing as it is and moves below it (before an early end).
    void abandon();

  private:
    std::string erase_sequence() const;

    Screen& m_screen;
    size_t m_cursor_row = 0;  // rows from the top of the drawing to the cursor
    size_t m_total_rows = 0;  // rows the drawing takes
};

}  // namespace kivo
