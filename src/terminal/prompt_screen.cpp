/*
 * Measures text in terminal columns and builds strings of text and cursor movements that redraw a
 * block in place. A draw remembers how far below the top of the block it left the cursor; the next
 * draw or finish climbs back by that many rows and clears from there down. The climb is right only
 * if the widths are, since a line wider than the terminal wraps over several rows. Finishing or
 * abandoning a block sets the remembered rows to zero, so a later draw starts a new block at the
 * cursor.
 */
#include "terminal/prompt_screen.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

#include "platform/text.h"

namespace kivo {

namespace {

constexpr char k_replacement[] = "\xEF\xBF\xBD";

// The code point at `pos`, advancing past it. An invalid sequence reads as
// U+FFFD, which is what a terminal shows for it.
char32_t next_code_point(std::string_view text, size_t& pos) {
    // The loops that call this rely on a length of at least 1 for non-empty input, invalid bytes
    // included; with 0 they would not end.
    Utf8Char next = decode_utf8(text.substr(pos));
    pos += next.length;
    return next.code.value_or(U'\uFFFD');
}

// Both ends of a range belong to it, so a single character is written as a pair of equal values.
bool in_ranges(char32_t c, const std::pair<char32_t, char32_t>* ranges, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (c >= ranges[i].first && c <= ranges[i].second) {
            return true;
        }
    }
    return false;
}

// Combining marks and other characters drawn on top of the previous one.
constexpr std::pair<char32_t, char32_t> k_zero_width[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},   {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},   {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064},   {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian wide and full-width characters, and emoji: two columns.
constexpr std::pair<char32_t, char32_t> k_double_width[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Control characters and combining marks take no column: "e" followed by U+0301 measures 1, while
// U+4E2D alone measures 2.
size_t code_point_width(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
        return 0;
    }
    if (in_ranges(c, k_zero_width, std::size(k_zero_width))) {
        return 0;
    }
    if (in_ranges(c, k_double_width, std::size(k_double_width))) {
        return 2;
    }
    return 1;
}

// Skips an ANSI control sequence starting at `pos` (ESC [ ... final byte).
size_t skip_sequence(std::string_view text, size_t pos) {
    ++pos;  // ESC
    // '[' itself lies between 0x40 and 0x7E, so it is stepped over before the search for the final
    // byte. In "\x1b[31mX" the search stops at 'm' and the result is 5, the position of X. A
    // sequence without a final byte runs to the end of the text.
    if (pos < text.size() && text[pos] == '[') {
        ++pos;
        while (pos < text.size()) {
            auto byte = static_cast<unsigned char>(text[pos++]);
            if (byte >= 0x40 && byte <= 0x7E) {
                break;
            }
        }
    } else if (pos < text.size()) {
        ++pos;
    }
    return pos;
}

// The rows a line takes on a terminal `columns` wide.
size_t rows_of(size_t width, size_t columns) {
    // At 80 columns a width of 80 gives 1 row and 81 gives 2. Width 0 is handled apart because an
    // empty line still takes a row and width - 1 would wrap around. `columns` must not be 0.
    return width == 0 ? 1 : (width - 1) / columns + 1;
}

}  // namespace

size_t display_width(std::string_view text) {
    size_t width = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == '\x1b') {
            pos = skip_sequence(text, pos);
            continue;
        }
        width += code_point_width(next_code_point(text, pos));
    }
    return width;
}

std::string printable(std::string_view text) {
    std::string valid = to_valid_utf8(text);
    std::string out;
    out.reserve(valid.size());
    size_t pos = 0;
    while (pos < valid.size()) {
        size_t start = pos;
        char32_t c = next_code_point(valid, pos);
        // ESC is replaced too, so "\x1b[31m" comes out as U+FFFD followed by plain "[31m". Colour
        // sequences must therefore be added after this call, not before it.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            out += k_replacement;
        } else {
            out.append(valid, start, pos - start);
        }
    }
    return out;
}

std::string fit_width(std::string_view text, size_t columns) {
    if (display_width(text) <= columns) {
        return std::string(text);
    }
    // Not even the ellipsis fits here, and columns - 1 below would wrap around to a huge number.
    if (columns == 0) {
        return {};
    }
    std::string out;
    size_t width = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        size_t char_width = code_point_width(next_code_point(text, pos));
        // One column is kept for the ellipsis: "abcdefg" cut to 5 becomes "abcd" and the ellipsis.
        // Three double-width characters cut to 4 keep just the first, as a second would need 4 of
        // the 3 columns left, so the result may be narrower than asked.
        if (width + char_width > columns - 1) {
            break;
        }
        width += char_width;
        out.append(text.substr(start, pos - start));
    }
    return out + "\xE2\x80\xA6";
}

void pop_character(std::string& text) {
    size_t last = 0;
    const std::string_view bytes = text;
    // Walks forward from the start because characters differ in length; `last` ends as the start
    // of the final one. For empty text it stays 0 and the erase removes nothing.
    for (size_t pos = 0; pos < bytes.size(); pos += decode_utf8(bytes.substr(pos)).length) {
        last = pos;
    }
    text.erase(last);
}

std::string LiveArea::erase_sequence() const {
    std::string out = "\r";
    // Terminals take a count of 0 as 1, so the movement is left out when the cursor is already on
    // the top row; otherwise the line above the drawing would be erased.
    if (m_cursor_row > 0) {
        out += "\x1b[" + std::to_string(m_cursor_row) + "A";
    }
    out += "\x1b[J";
    return out;
}

Status LiveArea::draw(const std::vector<std::string>& lines, size_t cursor_line) {
    // At least 1, because the widths below are divided by it.
    const size_t columns = std::max<size_t>(m_screen.columns(), 1);
    std::string out = erase_sequence();
    size_t rows = 0;
    size_t cursor_row = 0;
    size_t cursor_column = 0;
    bool cursor_placed = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out += "\r\n";
        }
        out += lines[i];
        size_t width = display_width(lines[i]);
        if (i == cursor_line && i + 1 < lines.size()) {
            // Where the next typed character would go.
            cursor_row = rows + width / columns;
            cursor_column = width % columns;
            cursor_placed = true;
        }
        rows += rows_of(width, columns);
    }
    // An empty drawing still occupies the row of the cursor, and rows - 1 must not wrap around.
    if (rows == 0) {
        rows = 1;
    }
    size_t end_row = rows - 1;
    if (cursor_placed && cursor_row <= end_row) {
        if (cursor_row < end_row) {
            out += "\x1b[" + std::to_string(end_row - cursor_row) + "A";
        }
        // Terminal columns count from 1, the computed ones from 0.
        out += "\x1b[" + std::to_string(cursor_column + 1) + "G";
        m_cursor_row = cursor_row;
    } else {
        m_cursor_row = end_row;
    }
    m_total_rows = rows;
    return m_screen.write(out);
}

// Each line ends with a line break, so the cursor lands below the block and a later draw leaves
// these lines alone.
Status LiveArea::finish(const std::vector<std::string>& lines) {
    std::string out = erase_sequence();
    for (const std::string& line : lines) {
        out += line;
        out += "\r\n";
    }
    m_cursor_row = 0;
    m_total_rows = 0;
    return m_screen.write(out);
}

void LiveArea::abandon() {
    std::string out;
    // With 4 rows and the cursor on row 1 this moves down 2, to the last row, and the line break
    // then leaves the drawing. Written as an addition, the test also holds when nothing has been
    // drawn and both counts are 0.
    if (m_total_rows > m_cursor_row + 1) {
        out += "\x1b[" + std::to_string(m_total_rows - m_cursor_row - 1) + "B";
    }
    out += "\r\n";
    m_cursor_row = 0;
    m_total_rows = 0;
    Status ignored = m_screen.write(out);
    (void)ignored;
}

}  // namespace kivo
