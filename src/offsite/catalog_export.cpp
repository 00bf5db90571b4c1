/*
 * Makes a catalog of one repository by copying the whole database and deleting the other
 * repositories from the copy, so the kept rows needn't be inserted anew. The source catalog is
 * only read; the deletes and the final VACUUM run on the copy's own connection.
 */
#include "offsite/catalog_export.h"

#include <string>
#include <vector>

#include "db/catalog_ops.h"
#include "platform/text.h"

namespace kivo {

namespace {

// Doubles each single quote, as SQL asks inside a literal: it's becomes 'it''s'. Without that, a
// folder name with a quote would end the literal early and break the statement.
std::string sql_literal(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        if (c == '\'') {
            quoted += '\'';
        }
    }
    return quoted + "'";
}

}  // namespace

Result<Catalog> export_repository_catalog(Catalog& catalog, const Repository& repository,
                                          const std::filesystem::path& folder) {
    auto failed = [&](const std::string& cause) {
        return error("Failed to export the catalog of '" + repository.name + "': " + cause);
    };
    const std::filesystem::path file = folder / std::string(k_catalog_file_name);
    // A consistent snapshot of the whole file, taken in one statement.
    if (Status copied =
            catalog.connection().execute("VACUUM INTO " + sql_literal(path_to_text(file)));
        !copied) {
        return failed(copied.error());
    }
    Result<Catalog> exported = open_catalog(path_to_text(folder), [](const std::string&) {});
    if (!exported) {
        return failed(exported.error());
    }
    Result<std::vector<Repository>> listed = list_repositories(*exported);
    if (!listed) {
        return failed(listed.error());
    }
    // The list is complete before the first delete, so removing rows can't disturb the loop.
    for (const Repository& other : *listed) {
        if (other.id != repository.id) {
            if (Status deleted = delete_repository(*exported, other.id); !deleted) {
                return failed(deleted.error());
            }
        }
    }
    // The deleted rows' pages go too.
    if (Status vacuumed = exported->connection().execute("VACUUM"); !vacuumed) {
        return failed(vacuumed.error());
    }
    return exported;
}

}  // namespace kivo
