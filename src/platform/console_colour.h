// Whether ANSI colour sequences written to standard output reach a screen
// that draws them, rather than a pipe or a file that would keep them as text.
#pragma once

namespace kivo {

// True when standard output is an interactive terminal that shows colour. On
// Windows the console's sequence processing is switched on for it first; a
// console that refuses counts as no terminal.
bool stdout_shows_colour();

}  // namespace kivo
