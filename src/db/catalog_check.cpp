/*
 * Looks for damage in two passes: SQLite examines the structure of the file, and if that turns up
 * nothing, the rows are read through the column mapping the other operations use. The pass that
 * fails returns an error Status, and check_catalog puts the catalog's name in front of its text.
 * The second pass needs the first to succeed, so the error describes one kind of trouble at a
 * time.
 */
#include "db/catalog_check.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "db/catalog_ops.h"
#include "db/sqlite.h"

namespace kivo {

namespace {

// SQLite's findings on the file's pages: none when it says "ok".
Status quick_check(Catalog& catalog) {
    Result<SqliteStatement> statement =
        SqliteStatement::prepare(catalog.connection(), "PRAGMA quick_check");
    KIVO_TRY(statement);
    std::vector<std::string> findings;
    for (;;) {
        Result<bool> row = statement->step();
        // A failing step ends the check at once, and the findings gathered so far are dropped in
        // favour of the step's error.
        if (!row) {
            return error("SQLite's quick_check stopped: " + row.error());
        }
        if (!*row) {
            break;
        }
        Result<std::string> finding = statement->column_text(0);
        // A finding whose text cannot be read still counts, with its read error standing in for
        // it.
        findings.push_back(finding ? *finding : finding.error());
    }
    if (findings.empty() || (findings.size() == 1 && findings.front() == "ok")) {
        return {};
    }
    if (findings.size() == 1) {
        return error("SQLite's quick_check found: " + findings.front());
    }
    return error("SQLite's quick_check found " + std::to_string(findings.size()) +
                 " problems, the first: " + findings.front());
}

// Every row read as the operations read them.
Status read_every_row(Catalog& catalog) {
    KIVO_TRY_ASSIGN(const std::vector<Repository> repositories, list_repositories(catalog));
    size_t unreadable = 0;
    std::string first;
    for (const Repository& repository : repositories) {
        // A failure here returns at once; unreadable file records, in contrast, are counted and
        // the walk goes on.
        KIVO_TRY_ASSIGN(const std::vector<ArchiveSession> sessions,
                        list_archive_sessions(catalog, repository.id));
        for (const ArchiveSession& session : sessions) {
            KIVO_TRY(visit_readable_file_records(
                catalog, session.id, [](const FileRecord&) {},
                [&](const UnreadableRecord& lost) {
                    // The old value of the counter is tested, so the first loss is described and
                    // later ones just raise the count. A loss without an id adds one, however many
                    // records it hides.
                    if (unreadable++ == 0) {
                        first = (lost.id ? "record " + std::to_string(*lost.id) : "records") +
                                " of session " + std::to_string(session.id) + " of '" +
                                repository.name + "': " + lost.error;
                    }
                }));
        }
    }
    if (unreadable == 1) {
        return error("a record cannot be read: " + first);
    }
    if (unreadable > 1) {
        return error(std::to_string(unreadable) + " records cannot be read, the first: " + first);
    }
    return {};
}

}  // namespace

Status check_catalog(Catalog& catalog, const std::string& file) {
    Status whole = quick_check(catalog);
    if (whole) {
        whole = read_every_row(catalog);
    }
    if (!whole) {
        return error("The catalog '" + file + "' is damaged: " + whole.error());
    }
    return {};
}

}  // namespace kivo
