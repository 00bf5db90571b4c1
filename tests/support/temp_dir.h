// A temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kivo::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const {
        return m_path / relative;
    }

  private:
    std::filesystem::path m_path;
};

// Writes a file, creating its parent folders.
void write_text(const std::filesystem::path& path, std::string_view content);

// The whole file as bytes. A missing (or unreadable) file fails the test and
// gives an empty text, so "absent" is never mistaken for "empty": a test that
// expects no file checks std::filesystem::exists instead.
std::string read_text(const std::filesystem::path& path);

}  // namespace kivo::test
