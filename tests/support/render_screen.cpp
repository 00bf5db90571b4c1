/*
 * Replays terminal output onto a grid of text cells and returns the rows as a person would see
 * them. render_screen feeds the bytes to a new Screen, whose feed() handles control characters,
 * escape sequences and UTF-8 characters in order; lines() then reads the grid out. A cell holds
 * one character with its combining marks, and an empty string marks the second half of a wide
 * character, so overwriting or erasing goes through split_wide to keep such pairs whole. Filling
 * the last column only sets m_wrap_pending; the wrap itself waits for the next printed character.
 */
#include "support/render_screen.h"

#include <algorithm>
#include <cstddef>

namespace kivo::test {

namespace {

// A terminal screen of fixed size that understands the sequences prompts use.
class Screen {
  public:
    // At least one row and one column, because the cursor limits m_rows - 1 and m_columns - 1
    // would wrap around at zero.
    Screen(size_t rows, size_t columns)
        : m_rows(std::max<size_t>(rows, 1)),
          m_columns(std::max<size_t>(columns, 1)),
          m_cells(m_rows, std::vector<std::string>(m_columns, " ")) {}

    void feed(std::string_view bytes) {
        size_t pos = 0;
        while (pos < bytes.size()) {
            auto byte = static_cast<unsigned char>(bytes[pos]);
            if (byte == 0x1B) {
                pos = escape(bytes, pos + 1);
            } else if (byte == '\r') {
                m_column = 0;
                m_wrap_pending = false;
                ++pos;
            } else if (byte == '\n') {
                // Moves down and keeps the column; it takes "\r\n" to start a new line at the left
                // edge.
                line_feed();
                ++pos;
            } else if (byte == '\b') {
                m_column = m_column > 0 ? m_column - 1 : 0;
                m_wrap_pending = false;
                ++pos;
            } else if (byte == '\t') {
                // Tab stops every eight columns; a tab never wraps.
                m_column = std::min((m_column / 8 + 1) * 8, m_columns - 1);
                m_wrap_pending = false;
                ++pos;
            } else if (byte < 0x20) {
                // Other control characters, such as BEL, draw nothing and leave the cursor alone.
                ++pos;
            } else {
                // The lead byte gives the length: 0xE2 means three bytes. A character cut off at
                // the end of the input is clipped by substr, and `pos` then passes the end, which
                // stops the loop.
                size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
                std::string character(bytes.substr(pos, length));
                pos += length;
                put(character, width_of(character));
            }
        }
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        for (const auto& row : m_cells) {
            std::string line;
            for (const auto& cell : row)
                line += cell;
            // On a blank row find_last_not_of returns npos, and npos + 1 is 0, so the whole line
            // is erased.
            line.erase(line.find_last_not_of(' ') + 1);
            result.push_back(line);
        }
        // Only blank rows at the bottom go; those between texts stay, so an index in the result is
        // still the screen row.
        while (!result.empty() && result.back().empty()) {
            result.pop_back();
        }
        return result;
    }

  private:
    static size_t width_of(const std::string& character) {
        char32_t c = 0;
        auto lead = static_cast<unsigned char>(character[0]);
        size_t extra = character.size() - 1;
        // The mask keeps the lead byte's payload bits: for three bytes 0x3F >> 2 is 0x0F. E2 80 93
        // starts as 2, and the two continuation bytes make it 0x2013.
        c = extra == 0 ? lead : lead & (0x3F >> extra);
        for (size_t i = 1; i < character.size(); ++i) {
            c = (c << 6) | (static_cast<unsigned char>(character[i]) & 0x3F);
        }
        // Combining marks, zero-width characters and variation selectors.
        bool zero = (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
                    (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x200B && c <= 0x200F) ||
                    (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) ||
                    (c >= 0xFE20 && c <= 0xFE2F);
        if (zero) {
            return 0;
        }
        // East Asian characters, full-width forms and emoji, which fill two columns.
        bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                    (c >= 0xFF00 && c <= 0xFF60) || (c >= 0x1F300 && c <= 0x1FAFF) ||
                    (c >= 0x20000 && c <= 0x3FFFD);
        return wide ? 2 : 1;
    }

    void line_feed() {
        m_wrap_pending = false;
        if (m_row + 1 < m_rows) {
            ++m_row;
            return;
        }
        // On the bottom row the screen scrolls: the top row is lost, a blank one is added and
        // m_row stays.
        m_cells.erase(m_cells.begin());
        m_cells.emplace_back(m_columns, " ");
    }

    void put(const std::string& character, size_t width) {
        // The cursor normally stands one past the last character drawn, but with a wrap pending it
        // still stands on it.
        if (width == 0) {
            // Drawn on top of the previous character.
            size_t column = m_column > 0 && !m_wrap_pending ? m_column - 1 : m_column;
            if (m_cells[m_row][column].empty() && column > 0) {
                --column;  // the second half of a wide character
            }
            m_cells[m_row][column] += character;
            return;
        }
        // A wide character that does not fit moves to the next row whole: on 80 columns, at column
        // 79, 79 + 2 exceeds 80.
        if (m_wrap_pending || m_column + width > m_columns) {
            m_column = 0;
            line_feed();
        }
        // Must run before the new character is stored, while the empty cells still show where the
        // old wide ones are.
        split_wide(m_row, m_column);
        if (width == 2) {
            split_wide(m_row, m_column + 1);
        }
        m_cells[m_row][m_column] = character;
        // The bounds check matters on a screen of one column, where a wide character has no second
        // cell.
        if (width == 2 && m_column + 1 < m_columns) {
            m_cells[m_row][m_column + 1] = "";
        }
        m_column += width;
        // The cursor parks on the last column. A full row followed by "\r\n" therefore moves down
        // one row, not two.
        if (m_column >= m_columns) {
            m_column = m_columns - 1;
            m_wrap_pending = true;
        }
    }

    // Before a cell changes: a wide character it is half of is blanked as a
    // whole, as terminals do, so no half of it stays behind.
    void split_wide(size_t row, size_t column) {
        std::vector<std::string>& cells = m_cells[row];
        if (column >= m_columns) {
            return;
        }
        // An empty cell is a second half, so the character is in the cell to its left; otherwise
        // an empty cell to the right means this one is the first half.
        if (cells[column].empty() && column > 0) {
            cells[column - 1] = " ";
            cells[column] = " ";
        } else if (column + 1 < m_columns && cells[column + 1].empty()) {
            cells[column + 1] = " ";
        }
    }

    void erase_cells(size_t row, size_t from, size_t to) {
        to = std::min(to, m_columns);
        // Only the two ends of the range can cut through a wide character. The check also keeps
        // `to - 1` from wrapping around when `to` is 0.
        if (from < to) {
            split_wide(row, from);
            split_wide(row, to - 1);
        }
        for (size_t column = from; column < to && column < m_columns; ++column) {
            m_cells[row][column] = " ";
        }
    }

    // Handles the sequence after ESC; returns the position after it.
    size_t escape(std::string_view bytes, size_t pos) {
        if (pos >= bytes.size()) {
            return pos;
        }
        char kind = bytes[pos++];
        if (kind == '7') {
            m_saved_row = m_row;
            m_saved_column = m_column;
            return pos;
        }
        // Without an earlier ESC 7 this goes to the top left, where the saved position starts.
        if (kind == '8') {
            m_row = m_saved_row;
            m_column = m_saved_column;
            m_wrap_pending = false;
            return pos;
        }
        if (kind == ']') {
            // An operating-system command (a window title): up to BEL or ESC \.
            while (pos < bytes.size() && bytes[pos] != '\a' && bytes[pos] != 0x1B) {
                ++pos;
            }
            if (pos < bytes.size() && bytes[pos] == 0x1B) {
                ++pos;
            }
            return pos < bytes.size() ? pos + 1 : pos;
        }
        if (kind >= 0x20 && kind <= 0x2F) {
            // A character-set choice such as ESC ( B: intermediates, then one final byte.
            while (pos < bytes.size() && bytes[pos] >= 0x20 && bytes[pos] <= 0x2F) {
                ++pos;
            }
            return pos < bytes.size() ? pos + 1 : pos;
        }
        // Any other sequence is taken as ESC and one character, without effect.
        if (kind != '[') {
            return pos;
        }
        std::string parameters;
        while (pos < bytes.size()) {
            auto byte = static_cast<unsigned char>(bytes[pos]);
            if (byte >= 0x40 && byte <= 0x7E) {
                break;
            }
            parameters += static_cast<char>(byte);
            ++pos;
        }
        // The output ended inside the sequence, so nothing is carried out.
        if (pos >= bytes.size()) {
            return pos;
        }
        char final_byte = bytes[pos++];
        if (!parameters.empty() && parameters[0] == '?') {
            return pos;  // modes such as the cursor's visibility
        }
        // Starts with one 0, so a missing number reads as 0: "5;10" gives 5 and 10, ";7" gives 0
        // and 7, and no parameters give a single 0.
        std::vector<size_t> numbers{0};
        for (char c : parameters) {
            if (c == ';') {
                numbers.push_back(0);
            } else if (c >= '0' && c <= '9') {
                numbers.back() = numbers.back() * 10 + static_cast<size_t>(c - '0');
            }
        }
        // For cursor moves a missing or zero number counts as 1. The erase commands read
        // numbers[0] itself, since 0 is a mode of its own there.
        size_t count = std::max<size_t>(numbers[0], 1);
        switch (final_byte) {
            case 'A':
                m_row = m_row >= count ? m_row - count : 0;
                break;
            case 'B':
                m_row = std::min(m_row + count, m_rows - 1);
                break;
            case 'C':
                m_column = std::min(m_column + count, m_columns - 1);
                break;
            case 'D':
                m_column = m_column >= count ? m_column - count : 0;
                break;
            case 'G':
                m_column = std::min(count - 1, m_columns - 1);
                break;
            case 'H':
            case 'f':
                // Positions count from 1 on the wire and from 0 here: "5;10H" goes to row 4,
                // column 9, and a plain "H" to the top left.
                m_row = std::min(count - 1, m_rows - 1);
                m_column = std::min(std::max<size_t>(numbers.size() > 1 ? numbers[1] : 1, 1) - 1,
                                    m_columns - 1);
                break;
            case 'J':
                // Erasing leaves the cursor where it is: 2 clears the whole screen, 0 from the
                // cursor to the end, 1 from the start up to the cursor.
                if (numbers[0] == 2) {
                    for (size_t row = 0; row < m_rows; ++row)
                        erase_cells(row, 0, m_columns);
                } else if (numbers[0] == 0) {
                    erase_cells(m_row, m_column, m_columns);
                    for (size_t row = m_row + 1; row < m_rows; ++row) {
                        erase_cells(row, 0, m_columns);
                    }
                } else if (numbers[0] == 1) {
                    for (size_t row = 0; row < m_row; ++row) {
                        erase_cells(row, 0, m_columns);
                    }
                    // The + 1 includes the cursor's own cell, as `to` is exclusive.
                    erase_cells(m_row, 0, m_column + 1);
                }
                break;
            case 'K':
                if (numbers[0] == 2) {
                    erase_cells(m_row, 0, m_columns);
                } else if (numbers[0] == 0) {
                    erase_cells(m_row, m_column, m_columns);
                } else if (numbers[0] == 1) {
                    erase_cells(m_row, 0, m_column + 1);
                }
                break;
            default:
                break;  // colours and anything else leave the text as it is
        }
        // A colour change between a full row and the next character must not cancel the wrap, or
        // that character would overwrite the last column.
        if (final_byte != 'm') {
            m_wrap_pending = false;
        }
        return pos;
    }

    size_t m_rows;
    size_t m_columns;
    std::vector<std::vector<std::string>> m_cells;
    size_t m_row = 0;
    size_t m_column = 0;
    size_t m_saved_row = 0;
    size_t m_saved_column = 0;
    // Set only by put(), while m_column is the last column and its cell has just been filled.
    bool m_wrap_pending = false;
};

}  // namespace

std::vector<std::string> render_screen(std::string_view output, unsigned short rows,
                                       unsigned short columns) {
    // Starts from a blank screen on each call, so `output` has to be everything since the program
    // started, not just the newest part.
    Screen screen(rows, columns);
    screen.feed(output);
    return screen.lines();
}

}  // namespace kivo::test
