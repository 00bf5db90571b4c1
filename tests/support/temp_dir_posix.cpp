#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace kivo::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
    }
    // Canonical, so that tests compare with the paths the program stores.
    m_path = std::filesystem::canonical(pattern);
}

}  // namespace kivo::test
