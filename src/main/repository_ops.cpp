#include "main/repository_ops.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "crypto/password_store.h"
#include "db/catalog_ops.h"
#include "main/repository_name.h"
#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/text.h"

namespace kivo {

namespace {

// The names of the rows other than the one with `skip_id`.
std::vector<std::string> names_except(const std::vector<Repository>& rows, int64_t skip_id) {
    std::vector<std::string> names;
    for (const Repository& row : rows) {
        if (row.id != skip_id) {
            names.push_back(row.name);
        }
    }
    return names;
}

// The repository's own folder inside the archive folder, or none when the
// deletion could reach further: no archive folder, a name that is not one
// plain folder name, or another name that folds to the same folder.
std::optional<fs::path> own_archive_folder(const AppConfig& config, const Repository& repository,
                                           const std::vector<Repository>& rows) {
    if (config.target_dir.empty()) {
        return std::nullopt;
    }
    if (!check_repository_name(repository.name, names_except(rows, repository.id))) {
        return std::nullopt;
    }
    return path_from_text(config.target_dir) / path_from_text(repository.name);
}

}  // namespace

Status register_repository(AppConfig& config, Catalog& catalog, const std::string& name,
                           const std::string& source_path, bool encrypt, bool one_way_sync,
                           const std::optional<std::string>& password, std::ostream& out) {
    auto rows = list_repositories(catalog);
    if (!rows) {
        return error(rows.error());
    }
    // A name taken exactly is left to the catalog, whose uniqueness error names
    // the column; the rule catches the variants in letter case.
    std::vector<std::string> names;
    for (const Repository& row : *rows) {
        if (row.name != name) {
            names.push_back(row.name);
        }
    }
    if (Status rule = check_repository_name(name, names); !rule) {
        return rule;
    }

    auto canonical = canonical_path(path_from_text(source_path));
    if (!canonical) {
        return error("Invalid absolute path '" + source_path + "': " + canonical.error());
    }
    std::string path = path_to_text(*canonical);

    auto holder = find_repository_by_path(catalog, path);
    if (!holder) {
        return error(holder.error());
    }
    if (*holder) {
        return error("Repository path already registered under name '" + (*holder)->name + "'");
    }

    auto added = add_repository(catalog, name, path, encrypt, one_way_sync);
    if (!added) {
        return error(added.error());
    }

    config.repositories.push_back(RepositoryConfig{name, path, encrypt, one_way_sync});
    if (Status saved = save_config(config); !saved) {
        return saved;
    }

    if (encrypt) {
        if (password) {
            if (Status stored = store_password(name, *password); !stored) {
                return stored;
            }
            out << "Encryption password successfully stored in OS Keyring.\n";
        } else {
            out << "Warning: AES-256 encryption is enabled, but no keyring password was saved.\n";
        }
    }
    out << "Repository '" << name << "' successfully registered.\n";
    return {};
}

Status unregister_repository(AppConfig& config, Catalog& catalog, const std::string& name,
                             std::ostream& out) {
    auto rows = list_repositories(catalog);
    if (!rows) {
        return error(rows.error());
    }
    auto found = std::find_if(rows->begin(), rows->end(),
                              [&](const Repository& row) { return row.name == name; });
    if (found == rows->end()) {
        return error("Repository '" + name + "' not registered in database");
    }
    const Repository& repository = *found;

    std::optional<fs::path> folder = own_archive_folder(config, repository, *rows);
    if (folder && can_examine(*folder)) {
        std::error_code ec;
        fs::remove_all(*folder, ec);
        if (ec) {
            return error("Failed to delete backup files in '" + path_to_text(*folder) +
                         "': " + os_error_text(ec));
        }
        out << "Deleted physical backup files in '" << path_to_text(*folder) << "'.\n";
    }

    if (Status deleted = delete_repository(catalog, repository.id); !deleted) {
        return deleted;
    }
    out << "Deleted database records for repository '" << repository.name << "'.\n";

    delete_password(name);

    std::erase_if(config.repositories,
                  [&](const RepositoryConfig& entry) { return entry.name == name; });
    if (Status saved = save_config(config); !saved) {
        return saved;
    }
    out << "Removed repository '" << name << "' from configuration.\n";
    return {};
}

}  // namespace kivo
