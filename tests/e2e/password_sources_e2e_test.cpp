// Where `kivo run` and `kivo restore` find the password of an encrypted
// repository: the option, the password file, KIVO_PASSWORD, the password store
// and a hidden prompt, in that order, through the real binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crypto/password_store.h"
#include "platform/fs.h"
#include "support/git_repo.h"
#include "support/keyring.h"
#include "support/kivo_home.h"
#include "support/pty_session.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// The password contains spaces, so a source that took only the first word of it would fail to open
// the backup.
constexpr char k_right[] = "right horse battery";
constexpr char k_wrong[] = "wrong";

class PasswordSources : public ::testing::Test {
  protected:
    void SetUp() override {
        m_repo = m_temp / "src" / "locked";
        test::git_init(m_repo);
        test::write_text(m_repo / ".env", "KEY=1\n");
        // Unique per process: ctest runs test programs side by side on one keyring.
        m_name = "locked-" + std::to_string(process_id());
        test::write_text(
            home() / ".kivo" / "kivo.toml",
            test::config_head(archive()) + test::repository_table(m_name, m_repo, true, true));
    }
    void TearDown() override {
        if (m_keyring) {
            delete_password(m_name);
        }
    }

    fs::path home() const { return m_temp / "home"; }
    fs::path archive() const { return m_temp / "archive"; }

    // kivo without a terminal, without KIVO_PASSWORD unless given, and with the
    // private keyring only when a test asked for it.
    test::ProgramResult kivo(const std::vector<std::string>& args,
                             const std::optional<std::string>& environment = std::nullopt) {
        test::ProgramOptions options;
        options.env["KIVO_PASSWORD"] = environment;
        // A password file that is a FIFO must be refused, never waited on: a
        // hang fails the test here instead of stalling the suite.
        options.deadline = std::chrono::seconds(60);
        if (!m_keyring) {
            options.env["DBUS_SESSION_BUS_ADDRESS"] = test::unreachable_bus(m_temp.path());
        }
        return test::run_kivo(home(), args, options);
    }

    // The password goes in by option. The terminal tests below are still asked for it afterwards,
    // so this call leaves no password behind that a later command would find.
    void back_up() {
        test::ProgramResult run = kivo({"run", "--password", k_right});
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }

    // A restore into a folder of its own with the options and KIVO_PASSWORD
    // given: it works, and restores the file, exactly when `restored`.
    void expect_restore(const std::vector<std::string>& options,
                        const std::optional<std::string>& environment, bool restored) {
        const fs::path dest = m_temp / ("dest" + std::to_string(m_restores++));
        std::vector<std::string> args = {"restore", "-r", m_name, "-d", dest.string()};
        args.insert(args.end(), options.begin(), options.end());
        test::ProgramResult restore = kivo(args, environment);
        EXPECT_EQ(restore.exit_code, restored ? 0 : 1) << restore.err;
        if (restored) {
            EXPECT_EQ(test::read_text(dest / ".env"), "KEY=1\n");
        }
    }

    // A password file only its owner may read, as a careful person makes one.
    fs::path password_file(const std::string& name, const std::string& content) {
        fs::path file = m_temp / name;
        test::write_text(file, content);
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        return file;
    }

    void configure_password_file(const fs::path& file) {
        test::write_text(home() / ".kivo" / "kivo.toml",
                         test::config_head(archive()) + "\n[[repositories]]\nname = '" + m_name +
                             "'\npath = '" + m_repo.string() +
                             "'\nencrypt = true\npassword_file = '" + file.string() + "'\n");
    }

    test::TempDir m_temp;
    fs::path m_repo;
    std::string m_name;
    bool m_keyring = false;
    int m_restores = 0;
};

// Each source in turn holds the right password while every later one holds a
// wrong one: the restore works only if the earlier source wins.
TEST_F(PasswordSources, EachSourceBeatsTheOnesAfterIt) {
    ASSERT_NO_FATAL_FAILURE(test::require_private_keyring());
    m_keyring = true;
    ASSERT_NO_FATAL_FAILURE(back_up());
    const fs::path right_file = password_file("right.txt", std::string(k_right) + "\r\nnext\n");
    const fs::path wrong_file = password_file("wrong.txt", std::string(k_wrong) + "\n");

    struct Case {
        std::string name;
        std::vector<std::string> options;
        std::optional<std::string> environment;
        std::optional<std::string> stored;
        bool restored;
    };
    const Case cases[] = {
        {"option",
         {"--password", k_right, "--password-file", wrong_file.string()},
         k_wrong,
         k_wrong,
         true},
        {"file", {"--password-file", right_file.string()}, k_wrong, k_wrong, true},
        {"environment", {}, k_right, k_wrong, true},
        {"store", {}, std::nullopt, k_right, true},
        {"option over file",
         {"--password", k_wrong, "--password-file", right_file.string()},
         std::nullopt,
         std::nullopt,
         false},
        {"file over environment",
         {"--password-file", wrong_file.string()},
         k_right,
         std::nullopt,
         false},
        {"environment over store", {}, k_wrong, k_right, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delete_password(m_name);
        if (c.stored) {
            ASSERT_TRUE(store_password(m_name, *c.stored).ok());
        }
        expect_restore(c.options, c.environment, c.restored);
    }
}

// A repository's password_file in kivo.toml comes after the command line's
// options and before KIVO_PASSWORD.
TEST_F(PasswordSources, TheConfiguredPasswordFileComesAfterTheOptions) {
    ASSERT_NO_FATAL_FAILURE(back_up());
    const fs::path right_file = password_file("right.txt", std::string(k_right) + "\n");
    const fs::path wrong_file = password_file("wrong.txt", std::string(k_wrong) + "\n");
    struct Case {
        std::string name;
        fs::path configured;
        std::vector<std::string> options;
        std::optional<std::string> environment;
        bool restored;
    };
    const Case cases[] = {
        {"configured over environment", right_file, {}, k_wrong, true},
        {"option file over configured",
         wrong_file,
         {"--password-file", right_file.string()},
         std::nullopt,
         true},
        {"option over configured", right_file, {"--password", k_wrong}, std::nullopt, false},
        {"configured before environment", wrong_file, {}, k_right, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure_password_file(c.configured);
        expect_restore(c.options, c.environment, c.restored);
    }
}
// Whoever names it, a password file is a regular file of at most 64 KiB with a
// first line: anything else is refused in one line, never waited on (a FIFO)
// or read without end (/dev/zero), and nothing is written.
TEST_F(PasswordSources, APasswordFileMustBeASmallRegularFileWithAFirstLine) {
    ASSERT_NO_FATAL_FAILURE(back_up());
    const fs::path missing = m_temp / "missing.txt";
    const fs::path empty = password_file("empty.txt", "\nsecond line\n");
    const fs::path fifo = m_temp / "pipe";
    test::ProgramResult made = test::run_program({"mkfifo", fifo.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // The password on its first line, then 20 MB: no password file.
    const fs::path large =
        password_file("large.txt", std::string(k_right) + "\n" + std::string(20000000, 'x'));
    struct Case {
        fs::path file;
        std::string cause;
    };
    const Case cases[] = {
        {missing, "No such file or directory (os error 2)"},
        {empty, "the first line is empty"},
        {m_temp.path(), "Is a directory (os error 21)"},
        {"/dev/zero", "Not a regular file"},
        {fifo, "Not a regular file"},
        {large, "The file is larger than 64 KiB"},
    };
    const std::map<std::string, std::string> archived = test::tree_bytes(archive(), {"kivo.lock"});
    const fs::path other = m_temp / "src" / "other";
    fs::create_directories(other);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        const std::string cause =
            "Failed to read password file '" + c.file.string() + "': " + c.cause + "\n";
        test::ProgramResult run = kivo({"run", "--password-file", c.file.string()});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, "Backup failed: " + cause);
        test::ProgramResult restore =
            kivo({"restore", "-r", m_name, "-d", (m_temp / "dest").string(), "--password-file",
                  c.file.string()});
        EXPECT_EQ(restore.exit_code, 1);
        EXPECT_EQ(restore.err, "Restore failed: " + cause);
        test::ProgramResult registered = kivo({"register", "-n", "other", "-p", other.string(),
                                               "--encrypt", "--password-file", c.file.string()});
        EXPECT_EQ(registered.exit_code, 1);
        EXPECT_EQ(registered.err, "Registration failed: " + cause);

        // The same file as the repository's password_file in kivo.toml.
        configure_password_file(c.file);
        test::ProgramResult configured = kivo({"run"});
        EXPECT_EQ(configured.exit_code, 1);
        EXPECT_EQ(configured.err, "Backup failed: " + cause);
        test::write_text(
            home() / ".kivo" / "kivo.toml",
            test::config_head(archive()) + test::repository_table(m_name, m_repo, true, true));
    }
    EXPECT_FALSE(fs::exists(m_temp / "dest"));
    EXPECT_EQ(test::tree_bytes(archive(), {"kivo.lock"}), archived);
}

// A password file others may read still serves, with a warning (OpenSSH
// refuses such a key outright; a scheduled backup that stopped would be worse).
TEST_F(PasswordSources, APasswordFileOthersMayReadIsWarnedAbout) {
    ASSERT_NO_FATAL_FAILURE(back_up());
    const fs::path file = password_file("open.txt", std::string(k_right) + "\n");
    auto warning = [&](const char* bits) {
        return "Warning: The password file '" + file.string() +
               "' may be read by other users (permissions " + bits +
               "); 'chmod 600' makes it the owner's alone.\n";
    };
    using fs::perms;
    struct Case {
        perms bits;
        std::string err;
    };
    const Case cases[] = {
        {perms::owner_read | perms::owner_write, ""},
        {perms::owner_read, ""},
        {perms::owner_read | perms::owner_write | perms::group_read | perms::others_read,
         warning("0644")},
        {perms::owner_read | perms::group_read, warning("0440")},
        {perms::owner_all | perms::others_read, warning("0704")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        fs::permissions(file, c.bits);
        test::write_text(m_repo / "more.txt", c.err);
        test::ProgramResult run = kivo({"run", "--password-file", file.string()});
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.err, c.err);
        configure_password_file(file);
        const fs::path dest = m_temp / ("dest" + std::to_string(m_restores++));
        test::ProgramResult restore = kivo({"restore", "-r", m_name, "-d", dest.string()});
        EXPECT_EQ(restore.exit_code, 0);
        EXPECT_EQ(restore.err, c.err);
        EXPECT_EQ(test::read_text(dest / "more.txt"), c.err);
    }
}

// `register --password-file` keeps the first line as --password would, and
// runs and restores of the repository open with it.
TEST_F(PasswordSources, RegisteringWithAPasswordFileKeepsItsFirstLine) {
    ASSERT_NO_FATAL_FAILURE(test::require_private_keyring());
    m_keyring = true;
    const std::string name = m_name + "-file";
    const fs::path folder = m_temp / "src" / "filed";
    fs::create_directories(folder);
    test::write_text(folder / "key.pem", "secret key\n");
    fs::create_directories(archive());
    const fs::path file = password_file("pass.txt", std::string(k_right) + "\r\nnot this\n");
    // The manual page's first example, but for the names.
    test::ProgramResult registered = kivo({"register", "--name", name, "--path", folder.string(),
                                           "--encrypt", "--password-file", file.string()});
    const std::optional<std::string> kept = test::stored_secret(name);
    ASSERT_EQ(registered.exit_code, 0) << registered.err;
    EXPECT_EQ(registered.err, "");
    EXPECT_EQ(registered.out,
              "Encryption password successfully stored in OS Keyring.\n"
              "Repository '" +
                  name + "' successfully registered.\n");
    EXPECT_EQ(kept, std::string(k_right));

    test::ProgramResult ran = kivo({"run", "-r", name});
    delete_password(name);
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    const fs::path dest = m_temp / "filed-restored";
    test::ProgramResult restore =
        kivo({"restore", "-r", name, "-d", dest.string(), "--password-file", file.string()});
    ASSERT_EQ(restore.exit_code, 0) << restore.err;
    EXPECT_EQ(test::read_text(dest / "key.pem"), "secret key\n");

    // Both at once are a usage error: which of the two would be kept?
    test::ProgramResult both =
        kivo({"register", "-n", name + "2", "-p", folder.string(), "--encrypt", "--password",
              k_right, "--password-file", file.string()});
    EXPECT_EQ(both.exit_code, 2);
}

TEST_F(PasswordSources, AnEmptyEnvironmentVariableCountsAsUnset) {
    ASSERT_NO_FATAL_FAILURE(back_up());
    // The empty string sets the variable without a value. The expected message says that no
    // password was provided, where trying an empty one would have ended in a decryption error.
    test::ProgramResult restore =
        kivo({"restore", "-r", m_name, "-d", (m_temp / "dest").string()}, "");
    EXPECT_EQ(restore.exit_code, 1);
    EXPECT_EQ(restore.err,
              "Restore failed: Decryption password is required but not provided or stored.\n");
}

// With no source at all, a terminal gets the hidden prompt.
TEST_F(PasswordSources, OnATerminalThePasswordIsAskedHidden) {
    ASSERT_NO_FATAL_FAILURE(back_up());
    test::PtyOptions options;
    options.env["HOME"] = home().string();
    options.env["KIVO_PASSWORD"] = std::nullopt;
    options.env["DBUS_SESSION_BUS_ADDRESS"] = test::unreachable_bus(m_temp.path());

    test::write_text(m_repo / "more.txt", "more");
    {
        test::PtySession run({test::kivo_binary(), "run"}, options);
        ASSERT_TRUE(run.wait_for("Enter password for '" + m_name + "': "));
        run.send(k_right);
        run.send(test::keys::enter);
        EXPECT_EQ(run.wait_exit(), 0) << run.output();
        EXPECT_EQ(run.output().find(k_right), std::string::npos);
    }
    const fs::path dest = m_temp / "dest";
    test::PtySession restore({test::kivo_binary(), "restore", "-r", m_name, "-d", dest.string()},
                             options);
    ASSERT_TRUE(restore.wait_for("Enter decryption password for '" + m_name + "': "));
    restore.send(k_right);
    restore.send(test::keys::enter);
    EXPECT_EQ(restore.wait_exit(), 0) << restore.output();
    EXPECT_EQ(test::read_text(dest / "more.txt"), "more");
}

// A session that is not the repository's is refused before the password is
// asked for: nobody types a password to hear that the id was wrong.
TEST_F(PasswordSources, OnATerminalAnUnknownSessionIsRefusedBeforeThePasswordIsAsked) {
    ASSERT_NO_FATAL_FAILURE(back_up());
    test::PtyOptions options;
    options.env["HOME"] = home().string();
    options.env["KIVO_PASSWORD"] = std::nullopt;
    options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (m_temp / "no-bus").string();
    test::PtySession verify({test::kivo_binary(), "verify", "-r", m_name, "-a", "999"}, options);
    EXPECT_EQ(verify.wait_exit(), 1) << verify.output();
    EXPECT_NE(verify.output().find("Error verifying '" + m_name +
                                   "': Archive session 999 does not exist."),
              std::string::npos)
        << verify.output();
    EXPECT_EQ(verify.output().find("password"), std::string::npos) << verify.output();
}

// Ctrl-C at the password question ends the command as an interrupt would,
// with nothing more said and nothing written.
TEST_F(PasswordSources, CtrlCAtThePasswordQuestionEndsAsAnInterrupt) {
    ASSERT_NO_FATAL_FAILURE(back_up());
    test::PtyOptions options;
    options.env["HOME"] = home().string();
    options.env["KIVO_PASSWORD"] = std::nullopt;
    options.env["DBUS_SESSION_BUS_ADDRESS"] = test::unreachable_bus(m_temp.path());
    const fs::path dest = m_temp / "dest";
    struct Case {
        std::vector<std::string> args;
        std::string question;
    };
    const Case cases[] = {
        {{"run"}, "Enter password for '" + m_name + "': "},
        {{"restore", "-r", m_name, "-d", dest.string()},
         "Enter decryption password for '" + m_name + "': "},
        {{"verify"}, "Enter password for '" + m_name + "': "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::vector<std::string> argv = {test::kivo_binary()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        test::PtySession session(argv, options);
        ASSERT_TRUE(session.wait_for(c.question)) << session.output();
        session.send("half");
        session.send(test::keys::ctrl_c);
        EXPECT_EQ(session.wait_exit(), 130) << session.output();
        EXPECT_EQ(session.screen().back(), c.question.substr(0, c.question.size() - 1));
        EXPECT_EQ(session.output().find("Interrupted"), std::string::npos) << session.output();
        EXPECT_TRUE(session.settings().c_lflag & ECHO);
    }
    EXPECT_FALSE(fs::exists(dest));
}

// `register --encrypt` on a terminal without --password asks for the password
// twice, again after a mismatch, and keeps what was confirmed.
TEST_F(PasswordSources, RegisteringEncryptedOnATerminalAsksForThePasswordTwice) {
    ASSERT_NO_FATAL_FAILURE(test::require_private_keyring());
    const std::string name = m_name + "-new";
    const fs::path folder = m_temp / "src" / "new";
    fs::create_directories(folder);
    fs::create_directories(archive());
    test::PtyOptions options;
    options.env["HOME"] = home().string();
    options.env["KIVO_PASSWORD"] = std::nullopt;
    test::PtySession session(
        {test::kivo_binary(), "register", "-n", name, "-p", folder.string(), "--encrypt"}, options);
    for (const std::string& confirmation : {std::string("typo"), std::string(k_right)}) {
        ASSERT_TRUE(session.wait_for("Enter encryption password: ")) << session.output();
        session.send(k_right);
        session.send(test::keys::enter);
        ASSERT_TRUE(session.wait_for("Confirm password: ")) << session.output();
        session.send(confirmation);
        session.send(test::keys::enter);
        if (confirmation == "typo") {
            ASSERT_TRUE(session.wait_for("Passwords do not match.")) << session.output();
        }
    }
    EXPECT_EQ(session.wait_exit(), 0) << session.output();
    const std::optional<std::string> kept = test::stored_secret(name);
    delete_password(name);
    EXPECT_EQ(kept, std::string(k_right));
    const std::vector<std::string> screen = session.screen();
    const std::vector<std::string> expected = {
        "Enter encryption password:",
        "Confirm password:",
        "Passwords do not match.",
        "Enter encryption password:",
        "Confirm password:",
        "Encryption password successfully stored in OS Keyring.",
        "Repository '" + name + "' successfully registered."};
    EXPECT_EQ(std::vector<std::string>(screen.begin(),
                                       screen.begin() + std::min(screen.size(), expected.size())),
              expected)
        << session.output();
    EXPECT_EQ(session.output().find(k_right), std::string::npos) << session.output();
}

}  // namespace
}  // namespace kivo
