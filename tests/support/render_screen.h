// A model terminal for screen assertions: what an xterm-like terminal shows
// after the bytes a program wrote to it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivo::test {

// What a terminal of the given size shows after receiving `output` (cursor
// movement, erasing, wrapping and scrolling; colours dropped): its lines,
// right-trimmed, without the empty lines at the bottom.
std::vector<std::string> render_screen(std::string_view output, unsigned short rows,
                                       unsigned short columns);

}  // namespace kivo::test
