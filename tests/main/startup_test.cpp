// reconcile_repositories against a real catalog file and a real configuration
// file in a temporary home folder.
#include "main/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "db/catalog_ops.h"
#include "support/env_guard.h"
#include "support/name_rule_text.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

// Taken from the shared test helper, so that the wording of the name rule is not repeated in this
// file.
std::string refusal(const std::string& name) {
    return test::name_refusal(name);
}

// Collects what is written to std::cerr for the life of the guard.
class CerrCapture {
  public:
    // Swaps the stream's buffer and keeps the old one. This catches what goes through std::cerr;
    // text written straight to the C stderr stream would pass by.
    CerrCapture() : m_old(std::cerr.rdbuf(m_buffer.rdbuf())) {}
    // The old buffer must be back before m_buffer is destroyed, or std::cerr would go on writing
    // into a dead object.
    ~CerrCapture() { std::cerr.rdbuf(m_old); }
    std::string text() const { return m_buffer.str(); }

  private:
    // Must be declared before m_old: members are initialised in the order of declaration, and the
    // initialiser of m_old already uses this stream's buffer.
    std::ostringstream m_buffer;
    std::streambuf* m_old;
};

// Gives each test an empty catalog and a default configuration that name the same archive folder,
// with HOME inside a temporary folder. A test fills either side, calls reconcile and then compares
// the warnings, the configuration in memory, the saved file and the catalog rows.
class Reconcile : public ::testing::Test {
  protected:
    void SetUp() override {
        Result<Catalog> opened =
            open_catalog((m_temp / "archive").string(), [](const std::string&) {});
        ASSERT_TRUE(opened.ok()) << opened.error();
        m_catalog.emplace(std::move(opened).value());
        m_config = default_config();
        m_config.target_dir = (m_temp / "archive").string();
    }

    // The defaults are the options most tests do not care about. A failed ASSERT here leaves this
    // helper only; the test that called it goes on with the failure recorded.
    void add_row(const std::string& name, const std::string& path, bool encrypt = false,
                 bool one_way_sync = true) {
        Result<int64_t> added = add_repository(*m_catalog, name, path, encrypt, one_way_sync);
        ASSERT_TRUE(added.ok()) << added.error();
    }

    // Yields no rows when the listing fails, so that a caller's check of the count fails too
    // instead of reading an error as a value.
    std::vector<Repository> rows() {
        Result<std::vector<Repository>> listed = list_repositories(*m_catalog);
        EXPECT_TRUE(listed.ok()) << listed.error();
        return listed.ok() ? listed.value() : std::vector<Repository>{};
    }

    // Runs the reconciliation and yields what it wrote to stderr.
    std::string reconcile() {
        // Declared before the call so that its warnings are caught; the returned text is a copy
        // made before the guard puts the old buffer back.
        CerrCapture captured;
        reconcile_repositories(m_config, *m_catalog);
        return captured.text();
    }

    // Where a save is expected to land under the test's HOME. SetUp does not save, so a test can
    // take the absence of this file as proof that nothing was saved.
    std::filesystem::path config_file() const { return m_temp / "home" / ".kivo" / "kivo.toml"; }

    // The order of these members matters: m_home needs the path of m_temp, and since members are
    // destroyed in reverse, the catalog is closed before HOME is put back and the temporary folder
    // goes.
    test::TempDir m_temp;
    test::EnvGuard m_home{"HOME", (m_temp / "home").string()};
    std::optional<Catalog> m_catalog;
    AppConfig m_config;
};

// Rows and entries are matched by path. Three rows and three entries share only "/src/gamma", so
// two rows go to the configuration, two entries go to the catalog, and both sides end with five.
TEST_F(Reconcile, AddsWhatEachSideLacksAndSavesTheConfigurationOnce) {
    add_row("alpha", "/src/alpha", true, false);
    add_row("beta", "/src/beta", false, true);
    // Same path as a catalog row but other name and options: both stay as they are.
    add_row("gamma", "/src/gamma", false, true);
    m_config.repositories = {{"gamma-renamed", "/src/gamma", true, false},
                             {"delta", "/src/delta", true, false},
                             // Letter case makes a different path.
                             {"alpha-upper", "/src/ALPHA", false, true}};

    EXPECT_EQ(reconcile(), "");

    // The configuration keeps its own entries first and in their order; the rows it lacked follow
    // in catalog order.
    std::vector<RepositoryConfig> expected_entries = {
        {"gamma-renamed", "/src/gamma", true, false}, {"delta", "/src/delta", true, false},
        {"alpha-upper", "/src/ALPHA", false, true},   {"alpha", "/src/alpha", true, false},
        {"beta", "/src/beta", false, true},
    };
    auto same_entries = [&](const std::vector<RepositoryConfig>& entries) {
        // Guards the indexing below. A failed ASSERT in a lambda returns from the lambda alone, so
        // the checks after the call still run.
        ASSERT_EQ(entries.size(), expected_entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].name, expected_entries[i].name);
            EXPECT_EQ(entries[i].path, expected_entries[i].path);
            EXPECT_EQ(entries[i].encrypt, expected_entries[i].encrypt);
            EXPECT_EQ(entries[i].one_way_sync, expected_entries[i].one_way_sync);
        }
    };
    same_entries(m_config.repositories);
    // Reads the file back, since the entries in memory would look the same if the save had been
    // left out.
    Result<AppConfig> saved = load_config();
    ASSERT_TRUE(saved.ok()) << saved.error();
    same_entries(saved->repositories);
    EXPECT_EQ(saved->target_dir, m_config.target_dir);

    std::vector<Repository> catalog = rows();
    ASSERT_EQ(catalog.size(), 5u);
    // Rows 0 to 2 are those added above. Row 2 still has its own name and options although the
    // configuration has others for the same path; rows 3 and 4 are the new ones in configuration
    // order.
    EXPECT_EQ(catalog[2].name, "gamma");
    EXPECT_FALSE(catalog[2].encrypt);
    EXPECT_TRUE(catalog[2].one_way_sync);
    EXPECT_EQ(catalog[3].name, "delta");
    EXPECT_EQ(catalog[3].path, "/src/delta");
    EXPECT_TRUE(catalog[3].encrypt);
    EXPECT_FALSE(catalog[3].one_way_sync);
    EXPECT_EQ(catalog[4].name, "alpha-upper");
    EXPECT_EQ(catalog[4].path, "/src/ALPHA");
}

// With the same path on both sides there is nothing to add to either, so not even an unchanged
// configuration is written.
TEST_F(Reconcile, NothingMissingWritesNothing) {
    add_row("alpha", "/src/alpha");
    m_config.repositories = {{"alpha", "/src/alpha", false, true}};
    EXPECT_EQ(reconcile(), "");
    EXPECT_FALSE(std::filesystem::exists(config_file()));
    EXPECT_EQ(rows().size(), 1u);
}

// The entry goes into the catalog, which leaves the configuration as it was, so there is nothing
// new to save.
TEST_F(Reconcile, ConfigurationOnlyChangeDoesNotSave) {
    m_config.repositories = {{"alpha", "/src/alpha", false, true}};
    EXPECT_EQ(reconcile(), "");
    EXPECT_FALSE(std::filesystem::exists(config_file()));
    ASSERT_EQ(rows().size(), 1u);
}

TEST_F(Reconcile, RefusedNamesWarnAndTheRestGoesOn) {
    add_row("work", "/src/work");
    struct Case {
        std::string name;
        std::string path;
        std::optional<std::string> reason = std::nullopt;  // none: the name rule's refusal
    };
    // Another entry with the name is named instead of the rule: the row's
    // own entry is appended from the catalog first.
    const std::string file = config_file().string();
    // Expected for the first case below: the only other entry named 'work' is the one appended
    // from the catalog, at the end of the list.
    const std::string same_as_row =
        "another entry in '" + file + "' has the same name: 'work' with path '/src/work'";
    // Expected for 'WORK': two other entries match it apart from letter case, and the one that
    // comes first in the configuration is named, not the appended one.
    const std::string same_as_first_work =
        "another entry in '" + file + "' has the same name: 'work' with path '/src/other-work'";
    const std::vector<Case> refused = {
        {"work", "/src/other-work", same_as_row},         // taken by a row with another path
        {"WORK", "/src/work-upper", same_as_first_work},  // taken apart from letter case
        {"..", "/src/dots"},
        {".", "/src/dot"},
        {"a/b", "/src/slash"},
        {"a\\b", "/src/backslash"},
        {"c:", "/src/colon"},
        {"", "/src/empty"},
        {"fresh", "/src/fresh"},  // accepted, so that the next one is a duplicate
        {"fresh", "/src/fresh-again",
         "another entry in '" + file + "' has the same name: 'fresh' with path '/src/fresh'"},
    };
    for (const Case& entry : refused) {
        m_config.repositories.push_back({entry.name, entry.path, false, true});
    }

    // One warning for each refused entry, in configuration order. The accepted entry is told apart
    // by its path, because the refused duplicate after it has the same name.
    std::string expected;
    for (const Case& entry : refused) {
        if (entry.path != "/src/fresh") {
            expected += "Warning: Failed to sync repo '" + entry.name +
                        "' from config to DB: " + entry.reason.value_or(refusal(entry.name)) + "\n";
        }
    }
    EXPECT_EQ(reconcile(), expected);

    std::vector<Repository> catalog = rows();
    // The row from the start and the one accepted entry: none of the nine refusals stopped the
    // loop or left a row behind.
    ASSERT_EQ(catalog.size(), 2u);
    EXPECT_EQ(catalog[1].name, "fresh");
    EXPECT_EQ(catalog[1].path, "/src/fresh");
    // Refused entries stay in the configuration.
    EXPECT_EQ(m_config.repositories.size(), refused.size() + 1);
}

TEST_F(Reconcile, FailedSaveWarnsAndKeepsTheEntriesInMemory) {
    // A file where the configuration folder should be.
    test::write_text(m_temp / "home" / ".kivo", "not a folder");
    add_row("alpha", "/src/alpha");

    // The same save made directly gives the system's error text for this case, so the expected
    // warning need not spell it out. It works on a copy, which leaves m_config without the entry
    // until reconcile adds it.
    AppConfig expected_config = m_config;
    expected_config.repositories.push_back({"alpha", "/src/alpha", false, true});
    Status direct = save_config(expected_config);
    ASSERT_FALSE(direct.ok());

    EXPECT_EQ(reconcile(),
              "Warning: Failed to save config after syncing from DB: " + direct.error() + "\n");
    // The failed save does not undo the sync: the entry from the catalog can still be used for the
    // rest of the process.
    ASSERT_EQ(m_config.repositories.size(), 1u);
    EXPECT_EQ(m_config.repositories[0].name, "alpha");
}

}  // namespace
}  // namespace kivo
