#include "app/registration.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "archive/git_state_store.h"
#include "archive/password_check.h"
#include "archive/repository_name.h"
#include "crypto/password_store.h"
#include "db/catalog_ops.h"
#include "platform/dir_list.h"
#include "platform/fs.h"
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
    KIVO_TRY(check_repository_name_shape(name));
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
Error with_undo_failure(Status failure, const Status& undo) {
    if (undo) {
        return std::move(failure).take_error();
    }
    return error(failure.error() + " (and removing the new catalog row failed: " + undo.error() +
                 ")");
}

// The bytes of the regular files below `folder` (links neither counted nor
// entered); 0 when nothing is there, none when it cannot be listed.
std::optional<uint64_t> stored_bytes(const std::optional<fs::path>& folder) {
    if (!folder || is_absent(*folder)) {
        return uint64_t{0};
    }
    Result<std::vector<fs::path>> files = list_files_below(*folder);
    if (!files) {
        return std::nullopt;
    }
    uint64_t total = 0;
    for (const fs::path& file : *files) {
        if (Result<FileInfo> info = file_info(file, LinkPolicy::refuse); info) {
            total += info->size;
        }
    }
    return total;
}

}  // namespace

Result<Registration> register_folder(OpenArchive archive, const RegistrationRequest& request) {
    AppConfig& config = archive.config;
    Catalog& catalog = archive.catalog;
    const std::string& name = request.name;
    KIVO_TRY_ASSIGN(std::vector<Repository> rows, list_repositories(catalog));
    KIVO_TRY(check_name_free(name, rows));

    auto canonical = canonical_path(path_from_text(request.source_path));
    if (!canonical) {
        return error("Invalid absolute path '" + request.source_path + "': " + canonical.error());
    }
    std::string path = path_to_text(*canonical);
    // A file would be archived as an empty repository: discovery lists folders.
    if (Result<FileInfo> kind = file_info(*canonical, LinkPolicy::follow);
        kind && kind->kind != FileInfo::Kind::directory) {
        return error("Repository path '" + path + "' is not a folder");
    }
    KIVO_TRY(check_outside_archive_folder(*canonical, config.target_dir));

    KIVO_TRY_ASSIGN(std::optional<Repository> holder, find_repository_by_path(catalog, path));
    if (holder) {
        return error("Repository path already registered under name '" + holder->name + "'");
    }

    // Each step that fails takes back what the steps before it wrote, so a
    // registration reported as failed leaves nothing behind. The catalog row
    // comes first: its uniqueness guards the password entry of a taken name.
    KIVO_TRY_ASSIGN(int64_t added,
                    add_repository(catalog, name, path, request.encrypt, request.one_way_sync));
    Registration registered{name, path, PasswordKeeping::NotEncrypted, {}};
    if (request.encrypt) {
        registered.password = PasswordKeeping::NotGiven;
    }
    if (request.encrypt && request.password) {
        // What tells every later password right or wrong, before any copy.
        if (Status written = write_password_check(archive.folder(), name, *request.password);
            !written) {
            remove_password_check(archive.folder(), name);
            return with_undo_failure(std::move(written), delete_repository(catalog, added));
        }
    }
    if (request.encrypt && request.password && request.store_password) {
        registered.password = PasswordKeeping::Stored;
        CredentialFailure failure = CredentialFailure::Refused;
        if (Status stored = store_password(name, *request.password, &failure); !stored) {
            // A machine without a keyring (a server, a container) still backs
            // up: the password then comes with each run.
            if (failure != CredentialFailure::Unreachable) {
                remove_password_check(archive.folder(), name);
                return with_undo_failure(std::move(stored), delete_repository(catalog, added));
            }
            registered.password = PasswordKeeping::Unreachable;
            registered.store_error = stored.error();
        }
    }
    RepositoryConfig entry{name, path, request.encrypt, request.one_way_sync,
                           request.keep_regenerable};
    entry.keep_git_state = request.keep_git_state;
    config.repositories.push_back(std::move(entry));
    if (Status saved = save_config(config); !saved) {
        config.repositories.pop_back();
        if (registered.password == PasswordKeeping::Stored) {
            delete_password(name);
        }
        remove_password_check(archive.folder(), name);
        return with_undo_failure(std::move(saved), delete_repository(catalog, added));
    }
    return registered;
}

RemovalReport remove_registration(OpenArchive archive, const WritableArchive& /*locked*/,
                                  const Repository& repository, Frontend& frontend) {
    AppConfig& config = archive.config;
    Catalog& catalog = archive.catalog;
    RemovalReport report;
    const auto stop = [&report](RemovalStop where, Status failure) {
        report.stop = where;
        report.failure = std::move(failure);
        return report;
    };

    // The full list guards the folder against a name that folds to the same one.
    Result<std::vector<Repository>> rows = list_repositories(catalog);
    if (!rows) {
        return stop(RemovalStop::Lookup, std::move(rows).take_error());
    }
    const std::optional<fs::path> folder = own_archive_folder(config, repository, *rows);
    Result<std::vector<ArchiveSession>> sessions = list_archive_sessions(catalog, repository.id);
    if (!sessions) {
        return stop(RemovalStop::Lookup, std::move(sessions).take_error());
    }
    Result<bool> confirmed =
        frontend.confirm_removal(repository, RemovalScope{sessions->size(), stored_bytes(folder)});
    if (!confirmed) {
        return stop(RemovalStop::Question, std::move(confirmed).take_error());
    }
    if (!*confirmed) {
        return stop(RemovalStop::Declined, error(ErrorKind::cancelled, "Unregistration cancelled"));
    }

    if (folder && can_examine(*folder)) {
        if (Status deleted = delete_tree(*folder); !deleted) {
            return stop(RemovalStop::Removal,
                        error("Failed to delete backup files in '" + path_to_text(*folder) +
                              "': " + deleted.error()));
        }
        report.deleted_folder = folder;
    }
    // The git state goes with the copies; what stays of it only takes space.
    (void)GitStateStore(archive.folder().git_state_folder(repository.name), repository.encrypt)
        .remove_all();
    remove_password_check(archive.folder(), repository.name);

    if (Status deleted = delete_repository(catalog, repository.id); !deleted) {
        return stop(RemovalStop::Removal, std::move(deleted));
    }
    report.records_deleted = true;
    compact_catalog(catalog);

    delete_password(repository.name);

    std::erase_if(config.repositories,
                  [&](const RepositoryConfig& entry) { return entry.name == repository.name; });
    if (Status saved = save_config(config); !saved) {
        return stop(RemovalStop::Removal, std::move(saved));
    }
    report.entry_removed = true;
    return report;
}

}  // namespace kivo
