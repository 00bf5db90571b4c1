#include "platform/fs.h"

#include <atomic>


namespace kivo {

bool can_examine(const fs::path& path) {
    std::error_code ec;
    (void)fs::status(path, ec);
    return !ec;
}

fs::path sibling_temp_path(const fs::path& target) {
    // A short name of its own, so that a target whose name is near the system's
    // limit still gets a temporary sibling.
    static std::atomic<unsigned long> counter{0};
    auto name = ".kivo-tmp-" + std::to_string(process_id()) + "-" + std::to_string(counter++);
    return target.parent_path() / name;
}

}  // namespace kivo
