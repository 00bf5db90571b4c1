// The per-user configuration file (~/.kivo/kivo.toml): archive folder, global
// exclusion patterns and the registered repositories.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/keep_rules.h"
#include "platform/result.h"

namespace kivo {

struct RepositoryConfig {
    std::string name;
    std::string path;
    bool encrypt = false;
    bool one_way_sync = true;
    // True: folders and files a tool can make again are archived too.
    bool keep_regenerable = false;
    // A file whose first line is the password, for runs that no one types at.
    std::optional<std::string> password_file{};
    // Snapshot mode: the sessions a run keeps afterwards (`keep = { last = 10 }`).
    std::optional<KeepRules> keep = std::nullopt;
    // False: sessions keep no git state (HEAD, edits, unpushed commits, stashes).
    bool keep_git_state = true;
};

struct AppConfig {
    std::string target_dir;
    std::vector<std::string> global_exclude;
    std::vector<RepositoryConfig> repositories;
    // Where `kivo copy` puts the archive, and where every run ends with a copy:
    // an rclone remote "name:path" or an absolute local path.
    std::optional<std::string> offsite{};
    // The rclone program to run, when it is not the one on the search path.
    std::optional<std::string> rclone_program{};
};

// The configuration used when no file exists: no archive folder, no
// repositories, the 17 default exclusion patterns.
AppConfig default_config();

// The configuration folder: the home folder joined with ".kivo".
// Error: "Could not determine user home directory".
Result<std::filesystem::path> config_dir();

// The configuration file: config_dir() joined with "kivo.toml".
Result<std::filesystem::path> config_file_path();

// Reads the file, or yields the default configuration when it does not exist.
// Never writes. Errors: "Failed to read config file: ..." / "Failed to parse config file: ...".
Result<AppConfig> load_config();

// Writes the whole record, creating the folder when needed; the file is
// replaced atomically (through a link, its target is). Errors: "Failed to
// create config directory: ...", "Failed to serialize config: ...",
// "Failed to write config file: ...".
Status save_config(const AppConfig& config);

// The TOML text of a configuration, in the writer's layout. Error: a value
// that is not valid UTF-8 ("the value of `name` is not valid UTF-8").
Result<std::string> serialize_config(const AppConfig& config);

// True when the repository of that name is registered with keep_regenerable.
bool keeps_regenerable(const AppConfig& config, std::string_view name);

// False when the repository of that name is registered with keep_git_state = false.
bool keeps_git_state(const AppConfig& config, std::string_view name);

// The password_file of the repository of that name, none when it names none.
std::optional<std::string> configured_password_file(const AppConfig& config, std::string_view name);

// A configuration from TOML text; unknown keys are ignored. Error: one line,
// "TOML parse error at line {line}, column {column}: {problem}".
Result<AppConfig> parse_config(std::string_view text);

}  // namespace kivo
