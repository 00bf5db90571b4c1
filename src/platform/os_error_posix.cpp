/*
 * Errno values, given or current, get their words from strerror in one overload, which the others
 * call.
 */
#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace kivo {

std::string os_error_text(int code) {
    if (code == 0) {
        return k_no_error_code_text;
    }
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() {
    return os_error_text(errno);
}

std::string os_error_text(const std::error_code& ec) {
    // Both categories carry errno values here; another category's numbers mean something else, so
    // its own message is used.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        return os_error_text(ec.value());
    }
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace kivo
