// A restore makes its destination folder (and the missing folders above it)
// when they are not there. One that fails takes away again what it made and
// left empty, so a typo in a session id or a wrong password leaves no trace;
// a folder that was there before, or that holds anything, stays.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kivo {

class MadeDestination {
  public:
    // Notes the destination (as the restore is given it) and every missing
    // folder above it; makes nothing.
    explicit MadeDestination(const std::string& destination);

    // Removes, deepest first, each noted folder that holds nothing but empty
    // folders; stops at the first that holds anything else or cannot go.
    void remove_if_left_empty() const;

  private:
    std::vector<std::filesystem::path> m_missing;  // deepest first
};

}  // namespace kivo
