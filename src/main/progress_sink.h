// The engine's progress drawn on a progress line.
#pragma once

#include "archive/progress.h"
#include "terminal/progress_line.h"

namespace kivo {

// A sink that draws on `line`; empty when the line draws nothing, so the engine
// skips the work that progress in bytes costs.
ProgressSink progress_sink(ProgressLine& line);

}  // namespace kivo
