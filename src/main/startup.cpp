#include "main/startup.h"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/catalog_ops.h"
#include "main/absolute_path.h"
#include "main/prompt.h"
#include "main/repository_name.h"

namespace kivo {

namespace {

const char* const k_archive_question =
    "Enter the absolute path for your central archive folder (somewhere safe)";

// Prints a fatal start-up line and ends the program.
[[noreturn]] void fail(const std::string& line) {
    std::cout.flush();
    std::cerr << line << '\n';
    std::exit(1);
}

std::optional<std::string> reject_non_absolute(const std::string& answer) {
    if (is_absolute_path_for_this_platform(answer)) {
        return std::nullopt;
    }
    return std::string("Please enter a valid absolute path.");
}

// Asks for the archive folder and stores it; the configuration file is first
// written here.
void run_first_run_setup(AppConfig& config) {
    std::cout << "Welcome to Kivo (Norrowick)!\n"
              << "Let's perform the initial setup first.\n\n";
    std::cout.flush();  // the question is drawn on standard error
    Result<std::string> answer =
        prompt_text(k_archive_question, PromptTheme::Coloured, reject_non_absolute);
    if (!answer) {
        // No usable console: end without writing a configuration.
        fail(answer.error());
    }
    config.target_dir = std::move(answer).value();
    Status saved = save_config(config);
    if (!saved) {
        fail("Failed to save initial configuration: " + saved.error());
    }
    std::cout << "Initial setup completed! Settings stored.\n\n";
}

void warn_not_synced(const std::string& name, const std::string& reason) {
    std::cerr << "Warning: Failed to sync repo '" << name << "' from config to DB: " << reason
              << '\n';
}

// Adds one configuration entry to the catalog unless its name breaks the
// repository name rule against the catalog's current names.
void add_entry_to_catalog(const RepositoryConfig& entry, Catalog& catalog) {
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
        warn_not_synced(entry.name, allowed.error());
        return;
    }
    Result<int64_t> added =
        add_repository(catalog, entry.name, entry.path, entry.encrypt, entry.one_way_sync);
    if (!added) {
        warn_not_synced(entry.name, added.error());
    }
}

}  // namespace

StartupResult run_startup() {
    Result<AppConfig> loaded = load_config();
    if (!loaded) {
        fail("Error loading configuration: " + loaded.error());
    }
    AppConfig config = std::move(loaded).value();

    if (config.target_dir.empty()) {
        run_first_run_setup(config);
    }

    // The migration notice is progress, so it goes to standard output.
    LineSink notice = [](const std::string& line) { std::cout << line << '\n'; };
    Result<Catalog> opened = open_catalog(config.target_dir, notice);
    if (!opened) {
        fail("Database initialization failed: " + opened.error());
    }
    Catalog catalog = std::move(opened).value();

    reconcile_repositories(config, catalog);
    return StartupResult{std::move(config), std::move(catalog)};
}

void reconcile_repositories(AppConfig& config, Catalog& catalog) {
    bool changed = false;

    // Catalog to configuration; a failed listing skips this step and the save.
    Result<std::vector<Repository>> rows = list_repositories(catalog);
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

    // Configuration to catalog: only entries whose path the catalog lacks.
    for (const RepositoryConfig& entry : config.repositories) {
        Result<std::optional<Repository>> found = find_repository_by_path(catalog, entry.path);
        if (!found || found->has_value()) {
            continue;
        }
        add_entry_to_catalog(entry, catalog);
    }

    if (changed) {
        Status saved = save_config(config);
        if (!saved) {
            std::cerr << "Warning: Failed to save config after syncing from DB: " << saved.error()
                      << '\n';
        }
    }
}

}  // namespace kivo
