// A private scratch folder for one fuzz process, emptied before each input so
// that nothing one input left behind can change how the next one runs, and
// removed when the process ends normally.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace kivo::fuzz {

class ScratchFolder {
  public:
    ScratchFolder() {
        std::random_device random;
        m_path = std::filesystem::temp_directory_path() /
                 ("kivo-fuzz-" + std::to_string(random()) + std::to_string(random()));
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Removes everything in the folder and creates it anew.
    const std::filesystem::path& fresh() const {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
        std::filesystem::create_directories(m_path, ec);
        if (ec) {
            std::abort();
        }
        return m_path;
    }

  private:
    std::filesystem::path m_path;
};

inline const std::filesystem::path& fresh_scratch_folder() {
    static const ScratchFolder folder;
    return folder.fresh();
}

}  // namespace kivo::fuzz
