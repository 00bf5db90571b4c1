#include "main/repository_ops.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "archive/repository_name.h"
#include "crypto/password_store.h"
#include "db/catalog_ops.h"
#include "main/usable_repositories.h"
#include "platform/dir_list.h"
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

// Refuses a repository at or below the archive folder: its backups would copy
// the archive into itself, and a one-way sync would delete from it.
Status check_outside_archive_folder(const fs::path& repository, const std::string& target_dir) {
    if (target_dir.empty()) {
        return {};
    }
    auto archive = canonical_path(path_from_text(target_dir));
    if (!archive) {
        return {};  // no archive folder yet: nothing can lie inside it
    }
    std::optional<fs::path> below = path_below(*archive, repository);
    if (!below) {
        return {};
    }
    if (below->empty()) {
        return error("Repository path '" + path_to_text(repository) +
                     "' is the archive folder itself");
    }
    return error("Repository path '" + path_to_text(repository) +
                 "' lies inside the archive folder '" + path_to_text(*archive) + "'");
}

// The name rule, with the registered name it clashes with named: the rule's
// own refusal does not say which one it is.
Status check_name_free(const std::string& name, const std::vector<Repository>& rows) {
    if (Status shape = check_repository_name_shape(name); !shape) {
        return shape;
    }
    for (const Repository& row : rows) {
        if (row.name == name) {
            return error("Repository name '" + name + "' is already registered");
        }
        if (!check_repository_name(name, {row.name})) {
            return error("Repository name '" + name +
                         "' differs only in letter case from the registered '" + row.name + "'");
        }
    }
    return {};
}

// Gives the pages of deleted rows back to the file system. Best effort: a
// catalog that stays large is no failure of the removal.
void compact_catalog(Catalog& catalog) {
    Status ignored = catalog.connection().execute("VACUUM");
    (void)ignored;
}

// A failure whose undoing failed too: both causes, on one line.
Status with_undo_failure(const Status& failure, const Status& undo) {
    if (undo) {
        return failure;
    }
    return error(failure.error() + " (and removing the new catalog row failed: " + undo.error() +
                 ")");
}

}  // namespace

Status register_repository(AppConfig& config, Catalog& catalog, const std::string& name,
                           const std::string& source_path, bool encrypt, bool one_way_sync,
                           const std::optional<std::string>& password, std::ostream& out,
                           bool keep_regenerable, std::ostream& err) {
    auto rows = list_repositories(catalog);
    KIVO_TRY(rows);
    if (Status taken = check_name_free(name, *rows); !taken) {
        return taken;
    }

    auto canonical = canonical_path(path_from_text(source_path));
    if (!canonical) {
        return error("Invalid absolute path '" + source_path + "': " + canonical.error());
    }
    std::string path = path_to_text(*canonical);
    // A file would be archived as an empty repository: discovery lists folders.
    if (Result<FileInfo> kind = file_info(*canonical, LinkPolicy::follow);
        kind && kind->kind != FileInfo::Kind::directory) {
        return error("Repository path '" + path + "' is not a folder");
    }
    if (Status outside = check_outside_archive_folder(*canonical, config.target_dir); !outside) {
        return outside;
    }

    auto holder = find_repository_by_path(catalog, path);
    KIVO_TRY(holder);
    if (*holder) {
        return error("Repository path already registered under name '" + (*holder)->name + "'");
    }

    // Each step that fails takes back what the steps before it wrote, so a
    // registration reported as failed leaves nothing behind. The catalog row
    // comes first: its uniqueness guards the password entry of a taken name.
    auto added = add_repository(catalog, name, path, encrypt, one_way_sync);
    KIVO_TRY(added);
    bool store = encrypt && password.has_value();
    std::optional<std::string> store_unreachable;
    if (store) {
        CredentialFailure failure = CredentialFailure::Refused;
        if (Status stored = store_password(name, *password, &failure); !stored) {
            // A machine without a keyring (a server, a container) still backs
            // up: the password then comes with each run.
            if (failure != CredentialFailure::Unreachable) {
                return with_undo_failure(stored, delete_repository(catalog, *added));
            }
            store = false;
            store_unreachable = stored.error();
        }
    }
    config.repositories.push_back(
        RepositoryConfig{name, path, encrypt, one_way_sync, keep_regenerable});
    if (Status saved = save_config(config); !saved) {
        config.repositories.pop_back();
        if (store) {
            delete_password(name);
        }
        return with_undo_failure(saved, delete_repository(catalog, *added));
    }

    if (encrypt) {
        if (store) {
            out << "Encryption password successfully stored in OS Keyring.\n";
        } else if (store_unreachable) {
            out.flush();
            err << "Warning: The password of '" << name
                << "' was not stored, the OS keyring cannot be reached (" << *store_unreachable
                << "); give it on each run with the KIVO_PASSWORD environment variable, "
                   "--password-file or --password.\n";
        } else {
            out << "Warning: AES-256 encryption is enabled, but no keyring password was saved.\n";
        }
    }
    out << "Repository '" << name << "' successfully registered.\n";
    return {};
}

Status unregister_repository(AppConfig& config, Catalog& catalog, const WritableArchive& /*locked*/,
                             const std::string& name, std::ostream& out) {
    auto rows = list_repositories(catalog);
    KIVO_TRY(rows);
    // Only a row whose name passes the rule is removed; the full list still
    // guards the folder against a name that folds to the same one.
    auto usable = list_usable_repositories(catalog);
    KIVO_TRY(usable);
    auto found = std::find_if(usable->begin(), usable->end(),
                              [&](const Repository& row) { return row.name == name; });
    if (found == usable->end()) {
        return error("Repository '" + name + "' not registered in database");
    }
    const Repository& repository = *found;

    std::optional<fs::path> folder = own_archive_folder(config, repository, *rows);
    if (folder && can_examine(*folder)) {
        if (Status deleted = delete_tree(*folder); !deleted) {
            return error("Failed to delete backup files in '" + path_to_text(*folder) +
                         "': " + deleted.error());
        }
        out << "Deleted physical backup files in '" << path_to_text(*folder) << "'.\n";
    }

    if (Status deleted = delete_repository(catalog, repository.id); !deleted) {
        return deleted;
    }
    out << "Deleted database records for repository '" << repository.name << "'.\n";
    compact_catalog(catalog);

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
