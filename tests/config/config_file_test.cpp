// The configuration file on disk: where it lives, loading, saving, and the
// error texts of both. HOME always points at a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/os_error.h"
#include "support/env_guard.h"
#include "support/skip_on_windows.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(fs::relative(entry.path(), folder).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

AppConfig sample_config() {
    AppConfig config = default_config();
    config.target_dir = "C:\\Backups";
    config.repositories = {{"work", "/src/work", true, false},
                           {"notes", "/src/notes", false, true}};
    return config;
}

TEST(ConfigFile, HomeFolderFromTheEnvironment) {
    TempDir temp;
    const std::string home = (temp / "home").string();
    const std::string profile = (temp / "profile").string();
    struct Case {
        std::optional<std::string> home, userprofile;
        std::optional<fs::path> expected;  // none: no home folder
    };
    const std::vector<Case> cases = {
        {home, profile, fs::path(home) / ".kivo"},
        {std::nullopt, profile, fs::path(profile) / ".kivo"},
        {"", profile, fs::path(".kivo")},
        {"bad\xFF", profile, fs::path(profile) / ".kivo"},
        {std::nullopt, "", fs::path(".kivo")},
        {std::nullopt, std::nullopt, std::nullopt},
        {"bad\xFF", "bad\xFE", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home.value_or("(unset)") + " / " + c.userprofile.value_or("(unset)"));
#ifdef _WIN32
        // The C runtime cannot hold an empty variable: setting one removes it.
        if (c.home == "" || c.userprofile == "") {
            continue;
        }
#endif
        test::EnvGuard home_env("HOME", c.home);
        test::EnvGuard profile_env("USERPROFILE", c.userprofile);
        Result<fs::path> dir = config_dir();
        Result<fs::path> file = config_file_path();
        if (!c.expected) {
            ASSERT_FALSE(dir.ok());
            EXPECT_EQ(dir.error(), "Could not determine user home directory");
            ASSERT_FALSE(file.ok());
            EXPECT_EQ(file.error(), "Could not determine user home directory");
            continue;
        }
        ASSERT_TRUE(dir.ok()) << dir.error();
        EXPECT_EQ(dir.value(), *c.expected);
        ASSERT_TRUE(file.ok()) << file.error();
        EXPECT_EQ(file.value(), *c.expected / "kivo.toml");
    }
}

TEST(ConfigFile, NoHomeFolderFailsLoadAndSave) {
    test::EnvGuard home_env("HOME", std::nullopt);
    test::EnvGuard profile_env("USERPROFILE", std::nullopt);
    Result<AppConfig> loaded = load_config();
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), "Could not determine user home directory");
    Status saved = save_config(default_config());
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "Could not determine user home directory");
}

TEST(ConfigFile, MissingFileGivesDefaultsAndWritesNothing) {
    TempDir home;
    test::EnvGuard home_env("HOME", home.path().string());
    test::EnvGuard profile_env("USERPROFILE", std::nullopt);
    Result<AppConfig> loaded = load_config();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded.value().target_dir, "");
    EXPECT_EQ(loaded.value().global_exclude, default_config().global_exclude);
    EXPECT_EQ(loaded.value().global_exclude.size(), 17u);
    EXPECT_TRUE(loaded.value().repositories.empty());
    EXPECT_TRUE(entries(home.path()).empty());
}

TEST(ConfigFile, UnqueryableFileCountsAsMissing) {
    // A home folder name longer than the system allows: the existence query
    // itself fails, which reads as "no file".
    TempDir temp;
    test::EnvGuard home_env("HOME", (temp / std::string(300, 'h')).string());
    test::EnvGuard profile_env("USERPROFILE", std::nullopt);
    Result<AppConfig> loaded = load_config();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded.value().global_exclude.size(), 17u);
}

TEST(ConfigFile, SaveCreatesTheFolderAndReadsBack) {
    TempDir home;
    test::EnvGuard home_env("HOME", (home / "deep" / "home").string());
    test::EnvGuard profile_env("USERPROFILE", std::nullopt);
    const AppConfig config = sample_config();
    Status saved = save_config(config);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(entries(home.path()),
              (std::vector<std::string>{"deep", "deep/home", "deep/home/.kivo",
                                        "deep/home/.kivo/kivo.toml"}));
    const fs::path file = home / "deep" / "home" / ".kivo" / "kivo.toml";
    EXPECT_EQ(read_text(file), serialize_config(config).value());

    Result<AppConfig> loaded = load_config();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded.value().target_dir, "C:\\Backups");
    ASSERT_EQ(loaded.value().repositories.size(), 2u);
    EXPECT_EQ(loaded.value().repositories[0].name, "work");
    EXPECT_FALSE(loaded.value().repositories[0].one_way_sync);

    // A second, shorter save replaces the whole content and leaves no
    // temporary file behind.
    AppConfig smaller;
    ASSERT_TRUE(save_config(smaller).ok());
    EXPECT_EQ(read_text(file), "target_dir = \"\"\nglobal_exclude = []\nrepositories = []\n");
    EXPECT_EQ(entries(home / "deep" / "home" / ".kivo"), (std::vector<std::string>{"kivo.toml"}));
}

TEST(ConfigFile, SaveIsOwnerOnly) {
    KIVO_SKIP_ON_WINDOWS("Windows has no POSIX permission bits");
    TempDir home;
    test::EnvGuard home_env("HOME", home.path().string());
    test::EnvGuard profile_env("USERPROFILE", std::nullopt);
    const fs::perms file_mode = fs::perms::owner_read | fs::perms::owner_write;
    ASSERT_TRUE(save_config(sample_config()).ok());
    EXPECT_EQ(fs::status(home / ".kivo").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(home / ".kivo" / "kivo.toml").permissions(), file_mode);
    // A folder the user made is left as it is; the file is rewritten owner-only.
    fs::permissions(home / ".kivo",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::permissions(home / ".kivo" / "kivo.toml", file_mode | fs::perms::others_read);
    ASSERT_TRUE(save_config(sample_config()).ok());
    EXPECT_EQ(fs::status(home / ".kivo").permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(fs::status(home / ".kivo" / "kivo.toml").permissions(), file_mode);
}

TEST(ConfigFile, UnknownKeysAreDroppedOnTheNextSave) {
    TempDir home;
    test::EnvGuard home_env("HOME", home.path().string());
    test::EnvGuard profile_env("USERPROFILE", std::nullopt);
    write_text(home / ".kivo" / "kivo.toml",
               "target_dir = \"/t\"\nglobal_exclude = []\nlegacy = 1\n"
               "[[repositories]]\nname = \"a\"\npath = \"/a\"\nencrypt = false\nnote = \"x\"\n");
    Result<AppConfig> loaded = load_config();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_TRUE(loaded.value().repositories.at(0).one_way_sync);
    ASSERT_TRUE(save_config(loaded.value()).ok());
    EXPECT_EQ(read_text(home / ".kivo" / "kivo.toml"),
              "target_dir = \"/t\"\nglobal_exclude = []\n\n[[repositories]]\nname = \"a\"\n"
              "path = \"/a\"\nencrypt = false\none_way_sync = true\n");
}

TEST(ConfigFile, LinkedConfigFolderIsUsed) {
    KIVO_SKIP_ON_WINDOWS("the standard library cannot make symbolic links here");
    TempDir home;
    test::EnvGuard home_env("HOME", home.path().string());
    test::EnvGuard profile_env("USERPROFILE", std::nullopt);
    fs::create_directories(home / "dotfiles");
    fs::create_directory_symlink(home / "dotfiles", home / ".kivo");
    Status saved = save_config(sample_config());
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(read_text(home / "dotfiles" / "kivo.toml"),
              serialize_config(sample_config()).value());
    Result<AppConfig> loaded = load_config();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded.value().repositories.size(), 2u);
}

TEST(ConfigFile, SaveThroughALinkKeepsTheLink) {
    KIVO_SKIP_ON_WINDOWS("the standard library cannot make symbolic links here");
    TempDir home;
    test::EnvGuard home_env("HOME", home.path().string());
    test::EnvGuard profile_env("USERPROFILE", std::nullopt);
    write_text(home / "dotfiles" / "kivo.toml", "old");
    fs::create_directories(home / ".kivo");
    fs::create_symlink(home / "dotfiles" / "kivo.toml", home / ".kivo" / "kivo.toml");
    ASSERT_TRUE(save_config(sample_config()).ok());
    EXPECT_TRUE(fs::is_symlink(home / ".kivo" / "kivo.toml"));
    EXPECT_EQ(read_text(home / "dotfiles" / "kivo.toml"),
              serialize_config(sample_config()).value());
    EXPECT_EQ(entries(home / "dotfiles"), (std::vector<std::string>{"kivo.toml"}));
}

TEST(ConfigFile, LoadErrors) {
    struct Case {
        std::string name;
        void (*prepare)(const fs::path& dir);
        std::string error;
    };
    const std::vector<Case> cases = {
        {"not UTF-8",
         [](const fs::path& dir) {
             write_text(dir / "kivo.toml",
                        "target_dir = \"\xFF\"\nglobal_exclude = []\nrepositories = []\n");
         },
         "Failed to read config file: stream did not contain valid UTF-8"},
        {"a folder named kivo.toml",
         [](const fs::path& dir) { fs::create_directories(dir / "kivo.toml"); },
#ifdef _WIN32
         "Failed to read config file: " + os_error_text(5)},  // ERROR_ACCESS_DENIED
#else
         "Failed to read config file: Is a directory (os error 21)"},
#endif
        {"missing field",
         [](const fs::path& dir) {
             write_text(dir / "kivo.toml",
                        "target_dir = \"/t\"\nglobal_exclude = []\n[[repositories]]\n"
                        "name = \"a\"\npath = \"/a\"\n");
         },
         "Failed to parse config file: TOML parse error at line 3, column 1: missing field "
         "`encrypt`"},
        {"wrong type",
         [](const fs::path& dir) {
             write_text(dir / "kivo.toml",
                        "target_dir = true\nglobal_exclude = []\nrepositories = []\n");
         },
         "Failed to parse config file: TOML parse error at line 1, column 14: invalid type: "
         "boolean, expected a string"},
        {"duplicate key",
         [](const fs::path& dir) {
             write_text(dir / "kivo.toml",
                        "target_dir = \"/t\"\nglobal_exclude = []\nglobal_exclude = []\n"
                        "repositories = []\n");
         },
         "Failed to parse config file: TOML parse error at line 3, column 18: duplicate key "
         "`global_exclude`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        test::EnvGuard home_env("HOME", home.path().string());
        test::EnvGuard profile_env("USERPROFILE", std::nullopt);
        c.prepare(home / ".kivo");
        const std::vector<std::string> before = entries(home.path());
        Result<AppConfig> loaded = load_config();
        ASSERT_FALSE(loaded.ok());
        // The error names the file, which the person has to open and mend.
        const std::string file_note =
            " (in '" + (home.path() / ".kivo" / "kivo.toml").string() + "')";
        EXPECT_EQ(loaded.error(), c.error + file_note);
        EXPECT_EQ(entries(home.path()), before);
    }
}

TEST(ConfigFile, SaveErrors) {
    KIVO_SKIP_ON_WINDOWS("the standard library cannot make symbolic links here");
    struct Case {
        std::string name;
        fs::path (*prepare)(const fs::path& temp);  // returns the home folder
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a file where the folder should be",
         [](const fs::path& temp) {
             write_text(temp / ".kivo", "x");
             return temp;
         },
         "Failed to create config directory: Not a directory (os error 20)"},
        {"a file where a parent folder should be",
         [](const fs::path& temp) {
             write_text(temp / "home", "x");
             return temp / "home";
         },
         "Failed to create config directory: Not a directory (os error 20)"},
        {"a dangling link where the folder should be",
         [](const fs::path& temp) {
             fs::create_symlink(temp / "gone", temp / ".kivo");
             return temp;
         },
         "Failed to create config directory: File exists (os error 17)"},
        {"a folder named kivo.toml",
         [](const fs::path& temp) {
             fs::create_directories(temp / ".kivo" / "kivo.toml");
             return temp;
         },
         "Failed to write config file: Is a directory (os error 21)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        test::EnvGuard home_env("HOME", c.prepare(temp.path()).string());
        test::EnvGuard profile_env("USERPROFILE", std::nullopt);
        Status saved = save_config(sample_config());
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), c.error);
    }
}

}  // namespace
}  // namespace kivo
