// The closing summary lines of a run and a restore carry elapsed times, so
// tests that compare whole outputs set them aside and check them on their own.
#pragma once

#include <string>

namespace kivo::test {

// True for "  {counts}; {size} copied of {size} in {time}" and
// "  {size} restored in {time}".
bool is_summary_line(const std::string& line);

// The text without its summary lines.
std::string without_summary_lines(const std::string& text);

}  // namespace kivo::test
