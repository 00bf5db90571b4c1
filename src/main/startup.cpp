#include "main/startup.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/repository_name.h"
#include "config/home_path.h"
#include "db/catalog_ops.h"
#include "main/absolute_path.h"
#include "main/commands.h"
#include "main/failure_line.h"
#include "main/usable_repositories.h"
#include "platform/fs.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "terminal/prompt.h"

namespace kivo {

namespace {

const char* const k_archive_question =
    "Enter the absolute path for your central archive folder (somewhere safe)";

std::optional<std::string> reject_non_absolute(const std::string& answer) {
    if (is_absolute_path_for_this_platform(expand_home(answer))) {
        return std::nullopt;
    }
    return std::string("Please enter a valid absolute path.");
}

// Two names that lead to one folder in the archive folder: equal, or equal
// apart from letter case.
bool same_repository_name(const std::string& a, const std::string& b) {
    return a == b || (check_repository_name_shape(a) && !check_repository_name(a, {b}));
}

// The configuration file as a text for messages.
std::string config_file_text() {
    Result<fs::path> file = config_file_path();
    return file ? path_to_text(*file) : std::string("kivo.toml");
}

// A relative path in the configuration file would resolve against whatever
// folder kivo is started in: a new archive, or another source, per folder.
std::optional<std::string> relative_path_in(const AppConfig& config) {
    if (!config.target_dir.empty() && !is_absolute_path_for_this_platform(config.target_dir)) {
        return "target_dir '" + config.target_dir + "' is not an absolute path";
    }
    for (const RepositoryConfig& entry : config.repositories) {
        if (!is_absolute_path_for_this_platform(entry.path)) {
            return "the path '" + entry.path + "' of repository '" + entry.name +
                   "' is not an absolute path";
        }
        if (entry.password_file && !is_absolute_path_for_this_platform(*entry.password_file)) {
            return "the password_file '" + *entry.password_file + "' of repository '" + entry.name +
                   "' is not an absolute path";
        }
    }
    return std::nullopt;
}

// Writes the configuration file for the first time. Error: the fatal line.
Status save_first_configuration(const AppConfig& config) {
    Status saved = save_config(config);
    if (!saved) {
        return error("Failed to save initial configuration: " + saved.error());
    }
    std::cout << "Initial setup completed! Settings stored.\n\n";
    return {};
}

// Stores the archive folder (`~` expanded) in the configuration; the
// configuration file is first written here. Error: the fatal line.
Status store_first_archive_folder(AppConfig& config, const std::string& answer) {
    config.target_dir = expand_home(answer);
    return save_first_configuration(config);
}

// Asks for the archive folder and stores it. Error: the fatal line.
Status run_first_run_setup(AppConfig& config) {
    std::cout << "Welcome to Kivo (Norrowick)!\n"
              << "Let's perform the initial setup first.\n\n";
    flush_output();  // the question is drawn on standard error
    Result<std::string> answer =
        prompt_text(k_archive_question, PromptTheme::Coloured, reject_non_absolute);
    if (!answer) {
        // No usable console: end without writing a configuration, and say
        // how a script or a container sets up instead. Ctrl-C passes as it is
        // (main ends it as an interrupt, without a word).
        if (!prompt_interrupted(answer.kind()) && (!stdin_is_terminal() || !stderr_is_terminal())) {
            return error(answer.error() +
                         " (to set up without a prompt, run 'kivo init --archive DIR')");
        }
        return std::move(answer).take_error();
    }
    return store_first_archive_folder(config, *answer);
}

// `kivo init --archive DIR`: the first run's setup with the folder given,
// `~` expanded into the configuration, which is saved only once the archive
// folder and its catalog are there (a folder that cannot be one saves
// nothing). A configuration that names an archive folder already is left as
// it is.
Status run_given_setup(AppConfig& config, const std::string& archive_folder) {
    if (!config.target_dir.empty()) {
        return error("The configuration in '" + config_file_text() +
                     "' already names the archive folder '" + config.target_dir +
                     "'; to use another folder, edit target_dir there");
    }
    if (reject_non_absolute(archive_folder)) {
        return error("The archive folder '" + archive_folder + "' is not an absolute path");
    }
    config.target_dir = expand_home(archive_folder);
    return {};
}

// An archive folder that cannot be used is most often a wrong target_dir:
// the line names both the folder and the file to change.
Error archive_folder_failure(const std::string& error_text, const std::string& target_dir) {
    std::string where = "kivo.toml";
    if (Result<fs::path> file = config_file_path()) {
        where = path_to_text(*file);
    }
    return error("Database initialization failed: " + error_text + " (archive folder '" +
                 target_dir + "'; to use another folder, edit target_dir in '" + where + "')");
}

void warn_archive_folder_created(const std::string& target_dir) {
    print_error_line("Warning: The archive folder '" + target_dir +
                     "' did not exist and was created empty; if it lives on a removable drive, "
                     "connect the drive and try again.");
}

void warn_not_synced(const std::string& name, const std::string& reason) {
    std::cerr << "Warning: Failed to sync repo '" << name << "' from config to DB: " << reason
              << '\n';
}

// The refusal of an entry whose name another entry of the file has too (the
// catalog holds one of them), the same name before one in another letter
// case; none when no other entry has it.
std::optional<std::string> duplicate_name_refusal(const RepositoryConfig& entry,
                                                  const std::vector<RepositoryConfig>& entries) {
    const RepositoryConfig* twin = nullptr;
    for (const RepositoryConfig& other : entries) {
        if (&other == &entry || !same_repository_name(other.name, entry.name)) {
            continue;
        }
        if (twin == nullptr || (other.name == entry.name && twin->name != entry.name)) {
            twin = &other;
        }
    }
    if (twin == nullptr) {
        return std::nullopt;
    }
    return "another entry in '" + config_file_text() + "' has the same name: '" + twin->name +
           "' with path '" + twin->path + "'";
}

// Adds one configuration entry to the catalog unless its name breaks the
// repository name rule against the catalog's current names; a name that
// another entry of the file has too is refused as the duplicate it is.
void add_entry_to_catalog(const RepositoryConfig& entry,
                          const std::vector<RepositoryConfig>& entries, Catalog& catalog) {
    Result<std::vector<Repository>> rows = list_repositories(catalog);
    if (!rows) {
        warn_not_synced(entry.name, rows.error());
        return;
    }
    std::vector<std::string> names;
    names.reserve(rows->size());
    for (const Repository& row : *rows) {
        names.push_back(row.name);
    }
    Status allowed = check_repository_name(entry.name, names);
    if (!allowed) {
        warn_not_synced(entry.name,
                        duplicate_name_refusal(entry, entries).value_or(allowed.error()));
        return;
    }
    Result<int64_t> added =
        add_repository(catalog, entry.name, entry.path, entry.encrypt, entry.one_way_sync);
    if (!added) {
        warn_not_synced(entry.name, duplicate_name_refusal(entry, entries).value_or(added.error()));
    }
}

// The start of a dry run: it looks at the archive folder and changes nothing
// anywhere, so a missing folder stays missing and its files show as new.
Result<StartupResult> read_only_startup(AppConfig config, std::string_view failure_prefix) {
    if (config.target_dir.empty()) {
        return error(std::string(failure_prefix) +
                     "No archive folder is configured yet; start kivo once without --dry-run to "
                     "choose one.");
    }
    if (!can_examine(path_from_text(config.target_dir)) && !config.repositories.empty()) {
        std::cerr << "Warning: The archive folder '" << config.target_dir
                  << "' does not exist; every file shows as new.\n";
    }
    const ArchiveFolder archive_folder(path_from_text(config.target_dir));
    if (Status own = archive_folder.check_own_files(); !own) {
        return archive_folder_failure(own.error(), config.target_dir);
    }
    Result<Catalog> opened = archive_folder.open_catalog_copy();
    if (!opened) {
        return archive_folder_failure(opened.error(), config.target_dir);
    }
    Catalog catalog = std::move(opened).value();
    reconcile_repositories(config, catalog, ConfigSave::Never);
    return StartupResult{std::move(config), std::move(catalog), std::nullopt};
}

}  // namespace

Result<StartupResult> run_startup(StartupLock lock_use, std::string_view failure_prefix,
                                  const std::optional<std::string>& given_archive) {
    Result<AppConfig> loaded = load_config();
    if (!loaded) {
        return error("Error loading configuration: " + loaded.error());
    }
    AppConfig config = std::move(loaded).value();
    if (std::optional<std::string> relative = relative_path_in(config)) {
        return error("Error loading configuration: " + *relative + " (in '" + config_file_text() +
                     "')");
    }
    if (lock_use == StartupLock::ReadOnly) {
        return read_only_startup(std::move(config), failure_prefix);
    }

    if (given_archive) {
        if (Status set_up = run_given_setup(config, *given_archive); !set_up) {
            return error(std::string(failure_prefix) + set_up.error());
        }
    }
    const bool first_run = given_archive.has_value() || config.target_dir.empty();
    if (first_run && !given_archive) {
        KIVO_TRY(run_first_run_setup(config));
    }

    // The lock file lives in the archive folder, so the folder comes first.
    const ArchiveFolder archive_folder(path_from_text(config.target_dir));
    const bool archive_folder_existed = can_examine(archive_folder.root());
    if (Status created = archive_folder.create(); !created) {
        return archive_folder_failure(created.error(), config.target_dir);
    }
    if (!archive_folder_existed && !first_run && !config.repositories.empty()) {
        warn_archive_folder_created(config.target_dir);
    }

    // Whatever the command, and before the lock is taken (a status or the
    // menu goes on without it): nothing is read or written through a link.
    if (Status own = archive_folder.check_own_files(); !own) {
        return archive_folder_failure(own.error(), config.target_dir);
    }

    // Taken before the catalog opens: opening may migrate it and
    // reconciliation writes to it.
    std::optional<WritableArchive> writable;
    Result<WritableArchive> locked = WritableArchive::open(archive_folder);
    if (locked) {
        writable.emplace(std::move(locked).value());
    } else if (lock_use == StartupLock::Hold) {
        return error(std::string(failure_prefix) + locked.error());
    }

    // The migration notice is progress, so it goes to standard output.
    LineSink notice = [](const std::string& line) { std::cout << line << '\n'; };
    Result<Catalog> opened = archive_folder.open_catalog(notice);
    if (!opened) {
        return archive_folder_failure(opened.error(), config.target_dir);
    }
    Catalog catalog = std::move(opened).value();
    if (given_archive) {
        KIVO_TRY(save_first_configuration(config));
    }

    // Without the lock another process may be half-way through a registration
    // or a removal; reconciling now could bring a removed repository back.
    if (writable) {
        reconcile_repositories(config, catalog);
    }
    if (lock_use != StartupLock::Hold) {
        writable.reset();
    }
    return StartupResult{std::move(config), std::move(catalog), std::move(writable)};
}

void reconcile_repositories(AppConfig& config, Catalog& catalog, ConfigSave save) {
    bool changed = false;

    // Catalog to configuration; a failed listing skips this step and the save.
    Result<std::vector<Repository>> rows = list_usable_repositories(catalog);
    if (rows) {
        for (const Repository& row : *rows) {
            bool known = false;
            for (const RepositoryConfig& entry : config.repositories) {
                if (entry.path == row.path) {
                    known = true;
                    break;
                }
            }
            if (!known) {
                config.repositories.push_back(
                    RepositoryConfig{row.name, row.path, row.encrypt, row.one_way_sync});
                changed = true;
            }
        }
    }

    // Configuration to catalog: only entries whose path the catalog lacks. Of
    // two entries with one path only the first can be matched with a row.
    const std::vector<RepositoryConfig>& entries = config.repositories;
    for (size_t i = 0; i < entries.size(); ++i) {
        const RepositoryConfig& entry = entries[i];
        auto first = std::find_if(entries.begin(), entries.begin() + static_cast<ptrdiff_t>(i),
                                  [&](const RepositoryConfig& e) { return e.path == entry.path; });
        if (first != entries.begin() + static_cast<ptrdiff_t>(i)) {
            warn_not_synced(entry.name, "another entry in '" + config_file_text() +
                                            "' has the same path: '" + first->name +
                                            "' with path '" + entry.path + "'");
            continue;
        }
        Result<std::optional<Repository>> found = find_repository_by_path(catalog, entry.path);
        if (!found || found->has_value()) {
            continue;
        }
        add_entry_to_catalog(entry, entries, catalog);
    }

    if (changed && save == ConfigSave::WhenChanged) {
        Status saved = save_config(config);
        if (!saved) {
            std::cerr << "Warning: Failed to save config after syncing from DB: " << saved.error()
                      << '\n';
        }
    }
}

}  // namespace kivo
