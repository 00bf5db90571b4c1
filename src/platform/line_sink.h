// A line sink carries the few messages the engine promises to show while it
// works (a migration notice, a warning that does not stop a run). The front end
// decides where they go; tests capture them.
#pragma once

#include <functional>
#include <string>

namespace kivo {

// Receives one message without its line break.
using LineSink = std::function<void(const std::string& line)>;

}  // namespace kivo
