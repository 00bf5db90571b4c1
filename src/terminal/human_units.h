// Numbers as people read them in reports: byte sizes in binary units, counts
// with thousands separators, durations and rates.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kivo {

// "512 B", "1.0 KiB", "38.1 MiB", "2.4 GiB": one decimal from KiB upward.
std::string human_bytes(uint64_t bytes);

// "4,980".
std::string human_count(uint64_t count);

// "0.4 s", "12.0 s", "3 min 05 s", "1 h 02 min".
std::string human_duration(std::chrono::steady_clock::duration elapsed);

// "38.1 MiB/s"; "-" when no time has passed.
std::string human_rate(uint64_t bytes, std::chrono::steady_clock::duration elapsed);

}  // namespace kivo
