/*
 * Turns raw byte counts, item counts and elapsed times into short text for reports. Each function
 * works from its arguments alone, and a rate is the byte size of one second's average.
 */
#include "terminal/human_units.h"

#include <array>
#include <cstdio>

namespace kivo {

std::string human_bytes(uint64_t bytes) {
    static constexpr std::array<const char*, 6> k_units = {"KiB", "MiB", "GiB",
                                                           "TiB", "PiB", "EiB"};
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    double value = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    // 1023.96 KiB would print as "1024.0 KiB": move up before rounding does.
    while (value >= 1023.95 && unit + 1 < k_units.size()) {
        // 1048570 bytes are 1023.994 KiB, so one more division gives "1.0 MiB"; the largest
        // uint64_t stops at the last unit as "16.0 EiB".
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, k_units[unit]);
    return text;
}

std::string human_count(uint64_t count) {
    std::string digits = std::to_string(count);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // 4980 has three digits left at i = 1, hence "4,980"; i > 0 keeps 980 from becoming
        // ",980".
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += digits[i];
    }
    return grouped;
}

std::string human_duration(std::chrono::steady_clock::duration elapsed) {
    using namespace std::chrono;
    const double seconds = duration<double>(elapsed).count();
    char text[32];
    if (seconds < 60.0) {
        std::snprintf(text, sizeof text, "%.1f s", seconds < 0 ? 0.0 : seconds);
        return text;
    }
    const auto whole = static_cast<long long>(seconds);
    if (whole < 3600) {
        std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60, whole % 60);
    } else {
        // The rest is cut, not rounded: 3725 s gives 1 h and 125 / 60 = 2, so "1 h 02 min".
        std::snprintf(text, sizeof text, "%lld h %02lld min", whole / 3600, (whole % 3600) / 60);
    }
    return text;
}

std::string human_rate(uint64_t bytes, std::chrono::steady_clock::duration elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    if (seconds <= 0.0) {
        return "-";
    }
    return human_bytes(static_cast<uint64_t>(static_cast<double>(bytes) / seconds)) + "/s";
}

}  // namespace kivo
