// What the end-to-end tests share around the kivo binary: a temporary home
// and archive folder, the configuration they write for it, a session bus that
// never answers, and reading back what it printed and wrote.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo::test {

// The head of a kivo.toml: the archive folder, no global exclusions.
std::string config_head(const std::filesystem::path& archive);

// One [[repositories]] table, with the blank line before it.
std::string repository_table(const std::string& name, const std::filesystem::path& path,
                             bool encrypt, bool one_way_sync);

// A session bus address below `folder` where nothing answers: the password
// store is out of reach, so no stored password is found or kept.
std::string unreachable_bus(const std::filesystem::path& folder);

// The text's lines, without the break after the last.
std::vector<std::string> lines_of(const std::string& text);

// Every entry below `folder` with its bytes (a folder as "<folder>"), but
// those whose relative path `left_out` names; empty when nothing is there.
std::map<std::string, std::string> tree_bytes(const std::filesystem::path& folder,
                                              const std::set<std::string>& left_out = {});

// A test with a temporary folder holding a home and an archive folder.
class KivoHomeTest : public ::testing::Test {
  protected:
    std::filesystem::path home() const { return m_temp / "home"; }
    std::filesystem::path archive() const { return m_temp / "archive"; }
    std::filesystem::path config_file() const { return home() / ".kivo" / "kivo.toml"; }

    // kivo with HOME here and an unreachable session bus, so no stored
    // password is found or kept; `options` adds to that.
    ProgramResult kivo(const std::vector<std::string>& args, ProgramOptions options = {}) const {
        options.env["DBUS_SESSION_BUS_ADDRESS"] = unreachable_bus(m_temp.path());
        return run_kivo(home(), args, options);
    }

    TempDir m_temp;
};

}  // namespace kivo::test
