// Where std::cout and std::cerr write. The program's texts are UTF-8 with ANSI
// colour sequences; a Windows console shows neither unless told how, so there a
// stream that is a console writes UTF-16 through WriteConsoleW with
// virtual-terminal processing on, and a redirected stream gets the UTF-8 bytes
// exactly as written, with "\n" line ends (no CRLF), as on POSIX systems.
#pragma once

namespace kivo {

// Installs the above for std::cout and std::cerr; call once at start-up,
// before anything is printed. POSIX: nothing to do.
void route_console_output();

}  // namespace kivo
