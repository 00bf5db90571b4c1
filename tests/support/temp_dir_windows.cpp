#include <gtest/gtest.h>

#include "platform/fs.h"
#include "support/temp_dir.h"

namespace kivo::test {

TempDir::TempDir() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) {
        ADD_FAILURE() << "no temporary folder: " << ec.message();
        return;
    }
    // The process id and a counter make the name unique, as mkdtemp would.
    std::filesystem::path made = base / ("kivo-test-" + unique_temp_name().substr(10));
    if (!std::filesystem::create_directory(made, ec) || ec) {
        ADD_FAILURE() << "cannot make " << made.string() << ": " << ec.message();
        return;
    }
    // Canonical ("\\?\C:\..."), so that tests compare with the paths the program stores.
    auto canonical = canonical_path(made);
    m_path = canonical ? canonical.value() : made;
}

}  // namespace kivo::test
