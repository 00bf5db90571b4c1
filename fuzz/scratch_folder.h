// A private scratch folder for one fuzz process, emptied before each input so
// that nothing one input left behind can change how the next one runs.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace kivo::fuzz {

inline const std::filesystem::path& scratch_folder() {
    static const std::filesystem::path folder = [] {
        std::random_device random;
        return std::filesystem::temp_directory_path() /
               ("kivo-fuzz-" + std::to_string(random()) + std::to_string(random()));
    }();
    return folder;
}

// Removes everything in the scratch folder and creates it anew.
inline const std::filesystem::path& fresh_scratch_folder() {
    std::error_code ec;
    std::filesystem::remove_all(scratch_folder(), ec);
    std::filesystem::create_directories(scratch_folder(), ec);
    if (ec) {
        std::abort();
    }
    return scratch_folder();
}

}  // namespace kivo::fuzz
