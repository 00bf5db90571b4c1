/*
 * Turns the engine's progress states into updates of a progress line.
 */
#include "main/progress_sink.h"

namespace kivo {

ProgressSink progress_sink(ProgressLine& line) {
    if (!line.enabled()) {
        return {};
    }
    // Holds `line` by reference, so the line must outlive the returned sink.
    return [&line](const WorkProgress& state) {
        line.update(ProgressCounts{state.files_done, state.files_total, state.bytes_done,
                                   state.bytes_total});
    };
}

}  // namespace kivo
