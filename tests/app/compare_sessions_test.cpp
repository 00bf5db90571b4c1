// What diff counts as a change, on a real catalog: content digests, and
// permission bits only where both records name them.
#include "app/compare_sessions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/catalog_ops.h"
#include "platform/text.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

// One file record of a session, cut down to what the comparison looks at. Permissions of none
// stand for a record that does not name its bits, which differs from naming them as 0.
struct Row {
    const char* path;
    char digest;  // the hex digest, this digit 64 times
    std::optional<uint32_t> permissions;
};

class CompareSessions : public ::testing::Test {
  protected:
    // Writes a session straight into the catalog, with one record for each row and no backup run.
    // Calls made in sequence give the older session first, which the tests rely on when they name
    // no ids.
    int64_t session(int64_t repo_id, const std::vector<Row>& rows) {
        Result<int64_t> id = create_archive_session(m_catalog, repo_id, 0, 0, std::nullopt);
        EXPECT_TRUE(id.ok()) << id.error();
        // The strings are built before the insert and live until it has ended, so a record made in
        // the callback can refer to its digest all that time.
        std::vector<std::string> digests;
        for (const Row& row : rows) {
            digests.emplace_back(64, row.digest);
        }
        // The callback is given an index and builds the record of that row. The two numbers after
        // the path are 1 in every record, so sessions can differ only in path, digest and
        // permission bits.
        Status inserted = insert_file_records(m_catalog, *id, rows.size(), [&](size_t i) {
            return NewFileRecord{rows[i].path,       1, 1, digests[i], std::nullopt, std::nullopt,
                                 rows[i].permissions};
        });
        EXPECT_TRUE(inserted.ok()) << inserted.error();
        return *id;
    }

    // No folder is made at the path under /src. The records do not come from reading files, so
    // nothing here has to exist on disk.
    Repository repository(const std::string& name) {
        Result<int64_t> id = add_repository(m_catalog, name, "/src/" + name, false, false);
        EXPECT_TRUE(id.ok()) << id.error();
        Repository repository;
        repository.id = *id;
        repository.name = name;
        return repository;
    }

    // Turns each change into one line, so a whole comparison can be checked as a list. What is
    // neither added nor removed gets "M ", whether its content or its bits changed.
    static std::vector<std::string> lines(const SessionComparison& comparison) {
        std::vector<std::string> out;
        for (const ChangedPath& changed : comparison.changes) {
            const char* mark = changed.change == PathChange::added     ? "+ "
                               : changed.change == PathChange::removed ? "- "
                                                                       : "M ";
            out.push_back(mark + changed.path);
        }
        return out;
    }

    // The order of these members matters: the catalog is opened in the temporary folder, and the
    // archive is made from the configuration and the catalog. They are destroyed in reverse, so
    // the folder outlives the catalog in it.
    test::TempDir m_temp;
    Catalog m_catalog = [this] {
        Result<Catalog> opened = open_catalog(path_to_text(m_temp.path()), {});
        EXPECT_TRUE(opened.ok()) << opened.error();
        return std::move(opened).value();
    }();
    AppConfig m_config{path_to_text(m_temp.path()), {}, {}};
    OpenArchive m_archive{m_config, m_catalog};
};

TEST_F(CompareSessions, ContentAndKnownPermissionBitsCountAsChanges) {
    Repository proj = repository("proj");
    // Both sessions have the same rows except for one difference per path. "content" changes its
    // digest from 1 to 2, "mode" goes from 0644 to 0755, and the two "bits-unknown" paths name
    // their bits on one side only.
    const int64_t older = session(proj.id, {{"same", '1', 0644},
                                            {"content", '1', 0644},
                                            {"mode", '1', 0644},
                                            {"bits-unknown-before", '1', std::nullopt},
                                            {"bits-unknown-after", '1', 0755},
                                            {"gone", '1', 0644}});
    const int64_t newer = session(proj.id, {{"same", '1', 0644},
                                            {"content", '2', 0644},
                                            {"mode", '1', 0755},
                                            {"bits-unknown-before", '1', 0600},
                                            {"bits-unknown-after", '1', std::nullopt},
                                            {"added", '1', 0644}});
    // With no ids given, the two sessions are found by the function itself, and the older one
    // becomes the `from` side.
    Result<SessionComparison> compared =
        compare_sessions(m_archive, proj, std::nullopt, std::nullopt);
    ASSERT_TRUE(compared.ok()) << compared.error();
    EXPECT_EQ(compared->from.id, older);
    EXPECT_EQ(compared->to.id, newer);
    // The lines are in order of path, not grouped by kind of change. "same" is missing, and so are
    // both "bits-unknown" paths, since bits known on one side only are no evidence of a change.
    EXPECT_EQ(lines(*compared),
              (std::vector<std::string>{"+ added", "M content", "- gone", "M mode"}));
    EXPECT_EQ(compared->added, 1u);
    EXPECT_EQ(compared->removed, 1u);
    EXPECT_EQ(compared->changed, 2u);

    // A session against itself has nothing to say.
    Result<SessionComparison> itself = compare_sessions(m_archive, proj, newer, std::nullopt);
    ASSERT_TRUE(itself.ok()) << itself.error();
    EXPECT_TRUE(itself->changes.empty());
}

TEST_F(CompareSessions, NeedsTwoSessionsOfItsOwnRepository) {
    Repository proj = repository("proj");
    Repository other = repository("other");
    const int64_t first = session(proj.id, {{"a", '1', 0644}});
    Result<SessionComparison> alone = compare_sessions(m_archive, proj, std::nullopt, std::nullopt);
    ASSERT_FALSE(alone.ok());
    EXPECT_EQ(alone.error(),
              "Repository 'proj' has fewer than two sessions, so there is nothing to compare");

    // A second session for "proj", so the error checked next cannot be the one about too few
    // sessions.
    session(proj.id, {{"a", '2', 0644}});
    const int64_t foreign = session(other.id, {{"a", '1', 0644}});
    // Both ids exist in the catalog, but the second belongs to the other repository. It is refused
    // by its owner, although its path and digest equal those of the first session.
    Result<SessionComparison> mixed = compare_sessions(m_archive, proj, first, foreign);
    ASSERT_FALSE(mixed.ok());
    EXPECT_EQ(mixed.error(), "Archive session " + std::to_string(foreign) +
                                 " belongs to repository 'other', not to 'proj'.");
}

}  // namespace
}  // namespace kivo
