/*
 * HOME is tried first; an unset or non-UTF-8 value becomes none in the shared helper, so a HOME
 * that cannot be used gives way to USERPROFILE.
 */
#include "platform/home.h"

#include <cstdlib>

#include "platform/text.h"

namespace kivo {

namespace {

std::optional<std::filesystem::path> usable_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) {
        return std::nullopt;
    }
    return path_from_text(value);
}

}  // namespace

std::optional<std::filesystem::path> home_folder() {
    if (auto home = usable_variable("HOME")) {
        return home;
    }
    return usable_variable("USERPROFILE");
}

}  // namespace kivo
