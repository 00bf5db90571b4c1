// Small helpers shared by the crypto tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>

namespace kivo::test {

// Reproducible pseudo-random bytes.
inline std::string noise(size_t size, uint32_t seed = 1) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator() & 0xff);
    }
    return bytes;
}

// Every path below `folder`, relative to it.
inline std::set<std::string> listing(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        names.insert(std::filesystem::relative(it->path(), folder).string());
    }
    return names;
}

}  // namespace kivo::test
