// The main flow on plain folders (no git), on every platform: register plain
// and encrypted, run, status, restore twice into one folder, unregister, with
// non-ASCII names and a path past 260 characters. The password store is the
// private one the test scripts start (a keyring, or the Credential Manager of
// a throw-away Wine prefix).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/fs.h"
#include "platform/text.h"
#include "support/keyring.h"
#include "support/run_program.h"
#include "support/summary_lines.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// What a path looks like in kivo's messages and its configuration.
std::string text(const fs::path& path) {
    return path_to_text(path);
}

// A registered folder as kivo keeps and shows it: the platform's canonical
// form (on Windows "\\?\C:\..." only past 260 characters).
std::string registered_text(const fs::path& path) {
    Result<fs::path> canonical = canonical_path(path);
    EXPECT_TRUE(canonical.ok()) << canonical.error();
    return canonical.ok() ? path_to_text(*canonical) : std::string();
}

TEST(PlainFolders, RegisterRunStatusRestoreTwiceUnregister) {
    ASSERT_NO_FATAL_FAILURE(test::require_private_keyring());
    test::TempDir temp;
    const fs::path home = temp / "home";
    const fs::path archive = temp / "archive";
    test::write_text(
        home / ".kivo" / "kivo.toml",
        "target_dir = '" + text(archive) + "'\nglobal_exclude = []\nrepositories = []\n");

    const fs::path plain = temp / "plain";
    const fs::path top = path_from_text("Ünï-日本");
    // Made one folder at a time: each step stays within what every file
    // function takes, the whole path does not.
    fs::path deep = top;
    for (char letter : {'a', 'b', 'c'}) {
        deep /= std::string(80, letter);
        fs::create_directories(plain / deep);
    }
    const fs::path deep_file = deep / path_from_text("fichier-é.txt");
    ASSERT_GT(text(plain / deep_file).size(), 260u);
    test::write_text(plain / deep_file, "deep bytes\n");
    test::write_text(plain / top / "top.txt", "top\n");
    const fs::path secret = temp / "secret";
    const fs::path secret_file = path_from_text("日本.txt");
    test::write_text(secret / secret_file, "secret bytes\n");

    test::ProgramResult registered =
        test::run_kivo(home, {"register", "--name", "plain", "--path", text(plain)});
    ASSERT_EQ(registered.exit_code, 0) << registered.err;
    EXPECT_EQ(registered.out, "Repository 'plain' successfully registered.\n");
    const std::string password = "pässwörd-秘密";
    registered = test::run_kivo(home, {"register", "--name", "secret", "--path", text(secret),
                                       "--encrypt", "--password", password});
    ASSERT_EQ(registered.exit_code, 0) << registered.err;
    EXPECT_EQ(registered.out,
              "Encryption password successfully stored in OS Keyring.\n"
              "Repository 'secret' successfully registered.\n");
    EXPECT_EQ(test::stored_secret("secret"), password);

    test::ProgramResult ran = test::run_kivo(home, {"run"});
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    for (const auto& [name, folder, count] :
         {std::tuple{"plain", plain, 2}, std::tuple{"secret", secret, 1}}) {
        EXPECT_NE(ran.out.find("Archiving repository: " + std::string(name) + " (" +
                               registered_text(folder) +
                               ")\nSuccess: Archive successfully completed. Files backup: " +
                               std::to_string(count) + ","),
                  std::string::npos)
            << ran.out;
    }

    test::ProgramResult status = test::run_kivo(home, {"status"});
    ASSERT_EQ(status.exit_code, 0) << status.err;
    EXPECT_NE(
        status.out.find("  Path       : " + registered_text(plain) + "\n  Encrypted  : false\n"),
        std::string::npos)
        << status.out;
    EXPECT_NE(
        status.out.find("  Path       : " + registered_text(secret) + "\n  Encrypted  : true\n"),
        std::string::npos)
        << status.out;

    // The second restore replaces what the first one wrote.
    const fs::path restored = temp / "restored";
    for (int round = 0; round < 2; ++round) {
        test::ProgramResult restore =
            test::run_kivo(home, {"restore", "--repo", "plain", "--dest", text(restored)});
        ASSERT_EQ(restore.exit_code, 0) << restore.err;
        EXPECT_EQ(test::without_summary_lines(restore.out),
                  "Successfully restored 2 files to '" + text(restored) + "'.\n");
    }
    EXPECT_EQ(test::read_text(restored / deep_file), "deep bytes\n");
    EXPECT_EQ(test::read_text(restored / top / "top.txt"), "top\n");
    const fs::path restored_secret = temp / "restored-secret";
    test::ProgramResult restore =
        test::run_kivo(home, {"restore", "--repo", "secret", "--dest", text(restored_secret)});
    ASSERT_EQ(restore.exit_code, 0) << restore.err;
    EXPECT_EQ(test::without_summary_lines(restore.out),
              "Successfully restored 1 files to '" + text(restored_secret) + "'.\n");
    EXPECT_EQ(test::read_text(restored_secret / secret_file), "secret bytes\n");

    for (const std::string name : {"plain", "secret"}) {
        test::ProgramResult removed = test::run_kivo(home, {"unregister", "--repo", name});
        ASSERT_EQ(removed.exit_code, 0) << removed.err;
        EXPECT_EQ(removed.out, "Deleted physical backup files in '" + text(archive / name) +
                                   "'.\nDeleted database records for repository '" + name +
                                   "'.\nRemoved repository '" + name + "' from configuration.\n");
        EXPECT_FALSE(fs::exists(archive / name)) << name;
    }
    EXPECT_EQ(test::stored_secret("secret"), std::nullopt);
    // The folders themselves are untouched.
    EXPECT_EQ(test::read_text(plain / deep_file), "deep bytes\n");
    EXPECT_EQ(test::read_text(secret / secret_file), "secret bytes\n");
}

}  // namespace
}  // namespace kivo
