#include "config/config.h"

#include <optional>

#include "config/home_path.h"
#include "platform/dir_list.h"
#include "platform/fs.h"
#include "platform/home.h"
#include "platform/text.h"

namespace kivo {

namespace {

// Far beyond any hand-written configuration.
constexpr uint64_t k_config_file_limit = 16 * 1024 * 1024;

// Where a save lands: through a link to the link's target, so that a
// configuration file kept elsewhere and linked into place stays linked.
fs::path write_target(const fs::path& file) {
    if (is_link(file)) {
        if (auto resolved = canonical_path(file)) {
            return resolved.value();
        }
    }
    return file;
}

}  // namespace

AppConfig default_config() {
    AppConfig config;
    config.global_exclude = {
        ".DS_Store",
        "node_modules/",
        "target/",
        "bin/",
        "obj/",
        ".idea/",
        ".vscode/",
        "DerivedData/",
        "*.xcodeproj/xcuserdata/",
        "*.xcworkspace/xcuserdata/",
        "*.xcodeproj/project.xcworkspace/xcuserdata/",
        "ephemeral/",
        "Pods/",
        "gradle-wrapper.jar",
        "GeneratedPluginRegistrant.*",
        "Generated.xcconfig",
        "generated_plugin*",
    };
    return config;
}

Result<fs::path> config_dir() {
    std::optional<fs::path> home = home_folder();
    if (!home) {
        return error("Could not determine user home directory");
    }
    return *home / ".kivo";
}

Result<fs::path> config_file_path() {
    Result<fs::path> dir = config_dir();
    KIVO_TRY(dir);
    return dir.value() / "kivo.toml";
}

Result<AppConfig> load_config() {
    Result<fs::path> file = config_file_path();
    KIVO_TRY(file);
    // A file whose existence cannot even be queried is treated as absent. The
    // platform asks (past 260 characters on Windows too): a file the C
    // runtime could not reach there would be taken for none, and the next save
    // would write the defaults over it.
    if (!can_examine(file.value())) {
        return default_config();
    }
    // Only a regular file, and a bounded one: a FIFO put at the name would
    // stall every command, a link to a device would never end.
    Result<std::string> bytes = read_regular_file(file.value(), k_config_file_limit);
    if (!bytes) {
        return error("Failed to read config file: " + bytes.error() + " (in '" +
                     path_to_text(file.value()) + "')");
    }
    if (!is_valid_utf8(bytes.value())) {
        return error("Failed to read config file: stream did not contain valid UTF-8 (in '" +
                     path_to_text(file.value()) + "')");
    }
    Result<AppConfig> parsed = parse_config(bytes.value());
    if (!parsed) {
        return error("Failed to parse config file: " + parsed.error() + " (in '" +
                     path_to_text(file.value()) + "')");
    }
    // A hand-written "~/..." means the home folder; a later save keeps the
    // expanded form.
    parsed->target_dir = expand_home(parsed->target_dir);
    for (RepositoryConfig& entry : parsed->repositories) {
        entry.path = expand_home(entry.path);
        if (entry.password_file) {
            entry.password_file = expand_home(*entry.password_file);
        }
    }
    return parsed;
}

Status save_config(const AppConfig& config) {
    Result<fs::path> dir = config_dir();
    KIVO_TRY(dir);
    Result<bool> made = make_folders(dir.value());
    if (!made) {
        return error("Failed to create config directory: " + made.error());
    }
    if (made.value()) {
        // The file names the archive folder and every repository: owner only.
        // On Windows this only keeps the folder writable.
        (void)set_permissions(dir.value(), 0700);
    }
    Result<std::string> text = serialize_config(config);
    if (!text) {
        return error("Failed to serialize config: " + text.error());
    }
    // Written beside the file and renamed over it: an interrupted save leaves
    // the previous file whole instead of a truncated one.
    const fs::path target = write_target(dir.value() / "kivo.toml");
    Status written = write_file_atomic(target, text.value());
    if (!written) {
        return error("Failed to write config file: " + written.error());
    }
    // Each save makes a new file; it is owner-only like the folder.
    (void)set_permissions(target, 0600);
    return {};
}

bool keeps_git_state(const AppConfig& config, std::string_view name) {
    for (const RepositoryConfig& repository : config.repositories) {
        if (repository.name == name) {
            return repository.keep_git_state;
        }
    }
    return true;
}

bool keeps_regenerable(const AppConfig& config, std::string_view name) {
    for (const RepositoryConfig& repository : config.repositories) {
        if (repository.name == name) {
            return repository.keep_regenerable;
        }
    }
    return false;
}

std::optional<std::string> configured_password_file(const AppConfig& config,
                                                    std::string_view name) {
    for (const RepositoryConfig& repository : config.repositories) {
        if (repository.name == name) {
            return repository.password_file;
        }
    }
    return std::nullopt;
}

}  // namespace kivo
