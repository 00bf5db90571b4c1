// Through the real binary, a damaged catalog is found and said: bytes flipped
// in an older session's records inside a real kivo.db (a text made invalid
// UTF-8, or a page of records made unreadable). A restore of that session
// gives every other file and names the records it cannot read (status 1),
// verify fails naming the catalog, and a run that reads them says so (status 3).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/catalog.h"
#include "db/catalog_ops.h"
#include "support/catalog_damage.h"
#include "support/catalog_file.h"
#include "support/kivo_home.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each id and path of a session's records, read before anything is damaged.
std::map<int64_t, std::string> record_paths(const fs::path& archive, int64_t session_id) {
    std::map<int64_t, std::string> paths;
    Result<Catalog> catalog = open_catalog(archive.string(), [](const std::string&) {});
    EXPECT_TRUE(catalog.ok()) << catalog.error();
    if (catalog) {
        Status read = visit_file_records(*catalog, session_id, [&](const FileRecord& record) {
            paths[record.id] = record.relative_path;
        });
        EXPECT_TRUE(read.ok()) << read.error();
    }
    return paths;
}

class CatalogDamageE2e : public test::KivoHomeTest {
  protected:
    fs::path source() const { return m_temp / "src" / "notes"; }
    fs::path catalog_file() const { return archive() / "kivo.db"; }

    // The snapshot repository `notes`, and `other` beside it.
    void configure() {
        fs::create_directories(source());
        fs::create_directories(m_temp / "src" / "other");
        test::write_text(
            config_file(),
            test::config_head(archive()) + test::repository_table("notes", source(), false, false) +
                test::repository_table("other", m_temp / "src" / "other", false, true));
    }

    // Enough records that one session fills several pages of the table.
    static Files many_files() {
        Files files;
        for (int i = 0; i < 120; ++i) {
            files["notes/note-" + std::to_string(100 + i) + ".txt"] =
                "note " + std::to_string(i) + "\n";
        }
        return files;
    }

    void put(const Files& files) {
        for (const auto& [relative, content] : files) {
            test::write_text(source() / relative, content);
        }
    }
};

// The path only the first session records, first of them in the walk.
const std::string k_victim = "a-victim/only-in-the-first-session.txt";

TEST_F(CatalogDamageE2e, AnOlderSessionsDamagedRecordsAreNamedAndEverythingElseRestores) {
    struct Case {
        std::string name;
        test::Damage damage;
        std::string verify_says;
        // Whether placing the file's copy again reads the damaged bytes (a
        // path the index by path holds too is read from there).
        bool run_reads_it;
    };
    const std::vector<Case> cases = {
        {"invalid UTF-8 in a record's path", test::Damage::invalid_utf8, "Invalid UTF-8 text",
         false},
        {"a page of records no page SQLite knows", test::Damage::page_header, "quick_check", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_temp / "src");
        fs::remove_all(archive());
        configure();
        Files first = many_files();
        first[k_victim] = "the first session's own file\n";
        put(first);
        ASSERT_EQ(kivo({"run"}).exit_code, 0);
        // Another repository's records between the two sessions', so that no
        // page holds records of both.
        for (const auto& [relative, content] : many_files()) {
            test::write_text(m_temp / "src" / "other" / relative, content);
        }
        ASSERT_EQ(kivo({"run", "--repo", "other"}).exit_code, 0);
        fs::remove_all(source() / "a-victim");
        test::write_text(source() / "notes" / "note-100.txt", "changed in the second session\n");
        ASSERT_EQ(kivo({"run", "--repo", "notes"}).exit_code, 0);
        const std::vector<ArchiveSession> sessions = test::catalog_sessions(archive(), "notes");
        ASSERT_EQ(sessions.size(), 2u);
        const int64_t older = sessions[1].id;
        const std::map<int64_t, std::string> paths = record_paths(archive(), older);
        ASSERT_EQ(paths.size(), first.size());

        ASSERT_EQ(test::damage_text(catalog_file(), "file_records", k_victim, c.damage), 1);
        // The latest session is untouched: its records read whole.
        EXPECT_EQ(record_paths(archive(), sessions[0].id).size(), first.size() - 1);

        // The restore names what it cannot read and restores every other file.
        const fs::path dest = m_temp / "restored";
        fs::remove_all(dest);
        test::ProgramResult restored = kivo({"restore", "--repo", "notes", "--archive-id",
                                             std::to_string(older), "--dest", dest.string()});
        EXPECT_EQ(restored.exit_code, 1) << restored.out << restored.err;
        std::set<std::string> named;
        for (const auto& [id, path] : paths) {
            if (contains(restored.err, "Record " + std::to_string(id) + " of session " +
                                           std::to_string(older) + " cannot be read from the " +
                                           "catalog '" + catalog_file().string() + "'")) {
                named.insert(path);
            }
        }
        EXPECT_EQ(named.count(k_victim), 1u) << restored.err;
        Files expected = first;
        for (const std::string& path : named) {
            expected.erase(path);
        }
        Files back;
        for (const auto& [name, bytes] : test::tree_bytes(dest)) {
            if (bytes != "<folder>") {
                back[name] = bytes;
            }
        }
        EXPECT_EQ(back, expected);
        EXPECT_TRUE(contains(restored.err, std::to_string(named.size()) + " of " +
                                               std::to_string(first.size()) +
                                               " files were not restored exactly"))
            << restored.err;

        // verify looks at the catalog before the copies.
        test::ProgramResult verified = kivo({"verify"});
        EXPECT_EQ(verified.exit_code, 1) << verified.out << verified.err;
        EXPECT_TRUE(contains(verified.err, "Verify failed: The catalog '" +
                                               catalog_file().string() + "' is damaged: "))
            << verified.err;
        EXPECT_TRUE(contains(verified.err, c.verify_says)) << verified.err;
        // A session's copies alone can still be checked.
        EXPECT_EQ(kivo({"verify", "--archive-id", std::to_string(sessions[0].id)}).exit_code, 0);

        if (!c.run_reads_it) {
            continue;
        }
        // The file comes back: placing its copy needs the older session's
        // record of it, which the run cannot read, so it stops there and says so.
        test::write_text(source() / k_victim, "back with new bytes\n");
        test::ProgramResult ran = kivo({"run", "--repo", "notes"});
        EXPECT_EQ(ran.exit_code, 3) << ran.out << ran.err;
        EXPECT_EQ(test::lines_of(ran.err).size(), 1u) << ran.err;
        EXPECT_TRUE(contains(ran.err, "Failed to read an older session from the catalog '" +
                                          catalog_file().string() + "'"))
            << ran.err;
        // The copy the older session names was left as it was.
        EXPECT_EQ(test::read_text(archive() / "notes" / k_victim), first[k_victim]);
        EXPECT_EQ(test::catalog_sessions(archive(), "notes").size(), 2u);
    }
}

TEST_F(CatalogDamageE2e, ARunThatReadsADamagedLatestSessionFailsInOneLine) {
    configure();
    put(many_files());
    ASSERT_EQ(kivo({"run"}).exit_code, 0);
    ASSERT_EQ(test::damage_text(catalog_file(), "file_records", "notes/note-150.txt",
                                test::Damage::invalid_utf8),
              1);
    test::ProgramResult ran = kivo({"run"});
    EXPECT_EQ(ran.exit_code, 3) << ran.out << ran.err;
    EXPECT_EQ(test::lines_of(ran.err).size(), 1u) << ran.err;
    EXPECT_TRUE(contains(ran.err, "Failed to read the previous session from the catalog '" +
                                      catalog_file().string() + "'"))
        << ran.err;
    EXPECT_EQ(test::catalog_sessions(archive(), "notes").size(), 1u);
}

}  // namespace
}  // namespace kivo
