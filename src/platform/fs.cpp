#include "platform/fs.h"

#include <atomic>


namespace kivo {

bool can_examine(const fs::path& path) {
    std::error_code ec;
    (void)fs::status(path, ec);
    return !ec;
}

fs::path sibling_temp_path(const fs::path& target) {
    static std::atomic<unsigned long> counter{0};
    auto name = target.filename().native();
    auto suffix = ".kivo-tmp-" + std::to_string(process_id()) + "-" + std::to_string(counter++);
    return target.parent_path() / (name + fs::path(suffix).native());
}

}  // namespace kivo
