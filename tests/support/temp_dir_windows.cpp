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
    // Canonical (links resolved, full names), but in the drive form "C:\...":
    // the standard library's folder creation and canonical() fail on the
    // extended-length form, which the platform code makes itself where needed.
    auto canonical = canonical_path(made);
    m_path = canonical ? canonical.value() : made;
    std::wstring text = m_path.native();
    if (text.size() > 6 && text.starts_with(L"\\\\?\\") && text[5] == L':') {
        m_path = text.substr(4);
    }
}

}  // namespace kivo::test
