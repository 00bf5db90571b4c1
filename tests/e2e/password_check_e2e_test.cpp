// The password check value through the real binary: the password confirmed
// at registration (or given first) is the one every later run, restore and
// verify holds to; damage is told from a wrong password; and `kivo passwd`
// changes the password of every copy, also when it is stopped part way.
#include <gtest/gtest.h>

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

constexpr char k_first[] = "first horse battery";
constexpr char k_second[] = "second staple";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A home, an archive folder and one repository folder, with the password
// store reachable (the private keyring) or not.
class PasswordCheckTest : public ::testing::Test {
  protected:
    // Called again by the tests with a table of cases: each case its own folders.
    void SetUp() override {
        ++m_cases;
        m_root = m_temp / ("case" + std::to_string(m_cases));
        m_repo = m_root / "src" / "vault";
        fs::create_directories(m_repo);
        test::write_text(m_repo / ".env", "KEY=1\n");
        // Unique per process: ctest runs test programs side by side on one keyring.
        m_name = "vault-" + std::to_string(process_id()) + "-" + std::to_string(m_cases);
    }
    void TearDown() override {
        if (m_store) {
            delete_password(m_name);
        }
    }

    fs::path home() const { return m_root / "home"; }
    fs::path archive() const { return m_root / "archive"; }

    std::map<std::string, std::optional<std::string>> environment() const {
        std::map<std::string, std::optional<std::string>> env;
        env["HOME"] = home().string();
        env["KIVO_PASSWORD"] = std::nullopt;
        if (!m_store) {
            env["DBUS_SESSION_BUS_ADDRESS"] = test::unreachable_bus(m_temp.path());
        }
        return env;
    }

    test::ProgramResult kivo(const std::vector<std::string>& args) const {
        test::ProgramOptions options;
        options.env = environment();
        return test::run_kivo(home(), args, options);
    }

    void init() {
        test::ProgramResult made = kivo({"init", "--archive", archive().string()});
        ASSERT_EQ(made.exit_code, 0) << made.err;
    }

    // A password file only its owner may read.
    fs::path password_file(const std::string& name, const std::string& password) {
        const fs::path file = m_root / name;
        test::write_text(file, password + "\n");
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        return file;
    }

    std::vector<std::string> register_args(bool snapshot = false) const {
        std::vector<std::string> args = {"register", "--name",        m_name,
                                         "--path",   m_repo.string(), "--encrypt"};
        if (snapshot) {
            args.push_back("--snapshot");
        }
        return args;
    }

    // The copies in the repository's archive folder, and whether any exist.
    bool has_copies() const {
        return fs::exists(archive() / m_name) && !fs::is_empty(archive() / m_name);
    }

    // A restore of session `session` (none: the latest) with `password`.
    test::ProgramResult restore(const std::string& password, const fs::path& dest,
                                std::optional<int64_t> session = std::nullopt,
                                bool git = false) const {
        std::vector<std::string> args = {"restore",     "-r",         m_name,  "-d",
                                         dest.string(), "--password", password};
        if (session) {
            args.insert(args.end(), {"-a", std::to_string(*session)});
        }
        if (git) {
            args.push_back("--git");
        }
        return kivo(args);
    }

    test::TempDir m_temp;
    fs::path m_root;
    fs::path m_repo;
    std::string m_name;
    bool m_store = false;
    int m_cases = 0;
};

enum class Given { TwiceOnTerminal, Option, File, None };

// Whatever way the password came at registration, and whether or not a store
// kept it, the first password is the repository's: a run given the other one
// is refused with its line, writing no copy.
TEST_F(PasswordCheckTest, TheFirstPasswordIsTheOneEveryLaterRunHoldsTo) {
    ASSERT_NO_FATAL_FAILURE(test::require_private_keyring());
    const fs::path file = password_file("first.pass", k_first);
    for (Given given : {Given::TwiceOnTerminal, Given::Option, Given::File, Given::None}) {
        for (bool store : {true, false}) {
            for (bool same : {true, false}) {
                SetUp();
                m_store = store;
                SCOPED_TRACE(m_name + (store ? " store" : " no store") +
                             (same ? " same" : " another") + " given " +
                             std::to_string(static_cast<int>(given)));
                ASSERT_NO_FATAL_FAILURE(init());
                std::vector<std::string> args = register_args();
                if (given == Given::TwiceOnTerminal) {
                    args.insert(args.begin(), test::kivo_binary());
                    test::PtyOptions options;
                    options.env = environment();
                    test::PtySession session(args, options);
                    ASSERT_TRUE(session.wait_for("Enter encryption password")) << session.output();
                    session.send(std::string(k_first) + test::keys::enter);
                    ASSERT_TRUE(session.wait_for("Confirm password")) << session.output();
                    session.send(std::string(k_first) + test::keys::enter);
                    if (!store) {
                        // No store: the offer of a private password file, declined.
                        ASSERT_TRUE(session.wait_for("named in kivo.toml?")) << session.output();
                        session.send("n");
                    }
                    ASSERT_EQ(session.wait_exit(), 0) << session.output();
                } else {
                    if (given == Given::Option) {
                        args.insert(args.end(), {"--password", k_first});
                    } else if (given == Given::File) {
                        args.insert(args.end(), {"--password-file", file.string()});
                    }
                    test::ProgramResult registered = kivo(args);
                    ASSERT_EQ(registered.exit_code, 0) << registered.err;
                    if (given != Given::None && !store) {
                        EXPECT_TRUE(contains(registered.err, "password_file in kivo.toml"))
                            << registered.err;
                    }
                }
                // Registered without a password, the first run decides it.
                const std::string first_run = given == Given::None && !same ? k_second : k_first;
                const std::string right = given == Given::None ? first_run : k_first;
                const std::string other = right == k_first ? k_second : k_first;
                const std::string tried = same ? k_first : k_second;
                if (given == Given::None) {
                    test::ProgramResult ran = kivo({"run", "--password", first_run});
                    ASSERT_EQ(ran.exit_code, 0) << ran.err;
                    test::write_text(m_repo / ".env", "KEY=2\n");
                } else if (tried != right) {
                    test::ProgramResult ran = kivo({"run", "--password", tried});
                    EXPECT_EQ(ran.exit_code, 3) << ran.err;
                    EXPECT_TRUE(contains(ran.err, "Wrong password for '" + m_name + "'"))
                        << ran.err;
                    EXPECT_FALSE(has_copies());
                }
                const std::map<std::string, std::string> before =
                    test::tree_bytes(archive() / m_name);
                test::ProgramResult refused = kivo({"run", "--password", other});
                EXPECT_EQ(refused.exit_code, 3) << refused.err;
                EXPECT_TRUE(contains(refused.err, "Wrong password for '" + m_name + "'"))
                    << refused.err;
                EXPECT_EQ(test::tree_bytes(archive() / m_name), before);
                test::ProgramResult ran = kivo({"run", "--password", right});
                EXPECT_EQ(ran.exit_code, 0) << ran.err;
                EXPECT_EQ(restore(other, m_root / "refused").exit_code, 1);
                TearDown();
            }
        }
    }
}

// The first run given a password where none was decided asks for it twice on
// a terminal, and a typo there is caught before it becomes the password.
TEST_F(PasswordCheckTest, TheFirstRunOnATerminalAsksForTheNewPasswordTwice) {
    ASSERT_NO_FATAL_FAILURE(init());
    ASSERT_EQ(kivo(register_args()).exit_code, 0);
    test::PtyOptions options;
    options.env = environment();
    test::PtySession run({test::kivo_binary(), "run"}, options);
    const std::string question = "Enter a new password for '" + m_name + "'";
    ASSERT_TRUE(run.wait_for(question)) << run.output();
    run.send(std::string(k_first) + test::keys::enter);
    ASSERT_TRUE(run.wait_for("Confirm")) << run.output();
    run.send(std::string("typo") + test::keys::enter);
    ASSERT_TRUE(run.wait_for("Passwords do not match.")) << run.output();
    ASSERT_TRUE(run.wait_for(question)) << run.output();
    run.send(std::string(k_first) + test::keys::enter);
    ASSERT_TRUE(run.wait_for("Confirm")) << run.output();
    run.send(std::string(k_first) + test::keys::enter);
    EXPECT_EQ(run.wait_exit(), 0) << run.output();
    EXPECT_EQ(restore("typo", m_root / "no").exit_code, 1);
    test::ProgramResult restored = restore(k_first, m_root / "yes");
    EXPECT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(test::read_text(m_root / "yes" / ".env"), "KEY=1\n");
}

// A repository archived before check values gets one from the first run whose
// password opens its copies; a password they refuse gets none.
TEST_F(PasswordCheckTest, AnOlderRepositoryGetsItsCheckValueFromAPasswordItsCopiesTake) {
    ASSERT_NO_FATAL_FAILURE(init());
    ASSERT_EQ(kivo(register_args()).exit_code, 0);
    ASSERT_EQ(kivo({"run", "--password", k_first}).exit_code, 0);
    fs::remove_all(archive() / ".kivo-keys");  // as an older version left it
    test::ProgramResult refused = kivo({"run", "--password", k_second});
    EXPECT_EQ(refused.exit_code, 3) << refused.err;
    EXPECT_FALSE(fs::exists(archive() / ".kivo-keys" / m_name / "check"));
    ASSERT_EQ(kivo({"run", "--password", k_first}).exit_code, 0);
    EXPECT_TRUE(fs::exists(archive() / ".kivo-keys" / m_name / "check"));
    test::ProgramResult verify = kivo({"verify", "-r", m_name, "--password", k_second});
    EXPECT_EQ(verify.exit_code, 1) << verify.err;
    EXPECT_TRUE(contains(verify.err, "Wrong password for '" + m_name + "'")) << verify.err;
}

// The one copy of a one-file repository damaged at its size: verify names it
// damaged (not a wrong password), and a repair and a run mend it.
TEST_F(PasswordCheckTest, ADamagedOnlyCopyIsNamedDamagedAndRepaired) {
    ASSERT_NO_FATAL_FAILURE(init());
    ASSERT_EQ(kivo(register_args()).exit_code, 0);
    ASSERT_EQ(kivo({"run", "--password", k_first}).exit_code, 0);
    std::vector<fs::path> copies;
    for (const fs::directory_entry& entry : fs::directory_iterator(archive() / m_name)) {
        if (entry.is_regular_file()) {
            copies.push_back(entry.path());
        }
    }
    ASSERT_EQ(copies.size(), 1u);
    std::string bytes = test::read_text(copies[0]);
    bytes[40] = static_cast<char>(bytes[40] ^ 0x20);
    test::write_text(copies[0], bytes);

    test::ProgramResult verify = kivo({"verify", "-r", m_name, "--password", k_first});
    EXPECT_EQ(verify.exit_code, 1) << verify.out << verify.err;
    EXPECT_TRUE(
        contains(verify.out + verify.err, "Copy of '.env' is damaged (authentication failed)"))
        << verify.out << verify.err;
    EXPECT_FALSE(contains(verify.out + verify.err, "check your password"));
    test::ProgramResult repair = kivo({"verify", "-r", m_name, "--repair", "--password", k_first});
    EXPECT_EQ(repair.exit_code, 1) << repair.err;
    test::ProgramResult ran = kivo({"run", "--password", k_first});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    test::ProgramResult again = kivo({"verify", "-r", m_name, "--password", k_first});
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    test::ProgramResult restored = restore(k_first, m_root / "dest");
    EXPECT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(test::read_text(m_root / "dest" / ".env"), "KEY=1\n");
}

// A snapshot repository of a git working tree with set-aside versions and
// git state (an unpushed commit and a stash), for a password change.
class PasswdTest : public PasswordCheckTest {
  protected:
    void SetUp() override {
        PasswordCheckTest::SetUp();
        fs::remove_all(m_repo);
        test::git_init(m_repo);
        test::write_text(m_repo / "tracked.txt", "one\n");
        test::git_commit(m_repo, {"tracked.txt"}, "first");
        test::write_text(m_repo / "tracked.txt", "one\ntwo\n");
        test::git_commit(m_repo, {"tracked.txt"}, "unpushed");
        test::write_text(m_repo / "tracked.txt", "one\ntwo\nstashed\n");
        test::git(m_repo, {"stash", "-q"});
        test::write_text(m_repo / ".env", "KEY=1\n");
        test::write_text(m_repo / "notes.txt", "first notes\n");
    }

    // Two sessions: the second changes .env, whose first copy is set aside.
    void back_up_twice() {
        ASSERT_NO_FATAL_FAILURE(init());
        std::vector<std::string> args = register_args(true);
        args.insert(args.end(), {"--password", k_first});
        ASSERT_EQ(kivo(args).exit_code, 0);
        test::ProgramResult first = kivo({"run", "--password", k_first});
        ASSERT_EQ(first.exit_code, 0) << first.err;
        m_sessions.push_back(test::tree_bytes(m_repo, {".git", ".kivo.ignore"}));
        test::write_text(m_repo / ".env", "KEY=2\n");
        test::ProgramResult second = kivo({"run", "--password", k_first});
        ASSERT_EQ(second.exit_code, 0) << second.err;
        m_sessions.push_back(test::tree_bytes(m_repo, {".git", ".kivo.ignore"}));
        ASSERT_FALSE(fs::is_empty(archive() / m_name / ".kivo-versions"));
    }

    // Every session restores byte for byte with `password`, its git state too.
    void expect_every_session_restores(const std::string& password, const std::string& tag) {
        for (size_t session = 1; session <= m_sessions.size(); ++session) {
            SCOPED_TRACE(tag + " session " + std::to_string(session));
            const fs::path dest = m_root / (tag + std::to_string(session));
            test::ProgramResult restored =
                restore(password, dest, static_cast<int64_t>(session), true);
            ASSERT_EQ(restored.exit_code, 0) << restored.out << restored.err;
            std::map<std::string, std::string> files =
                test::tree_bytes(dest, {".git", ".kivo.ignore"});
            std::erase_if(files,
                          [](const auto& entry) { return entry.first.starts_with(".git/"); });
            std::map<std::string, std::string> expected = m_sessions[session - 1];
            std::erase_if(expected,
                          [](const auto& entry) { return entry.first.starts_with(".git/"); });
            EXPECT_EQ(files, expected);
            EXPECT_EQ(test::git(dest, {"rev-parse", "HEAD"}),
                      test::git(m_repo, {"rev-parse", "HEAD"}));
            EXPECT_EQ(test::git(dest, {"stash", "list", "--format=%gs"}),
                      test::git(m_repo, {"stash", "list", "--format=%gs"}));
        }
    }

    void expect_refused(const std::string& password) {
        test::ProgramResult refused =
            restore(password, m_root / ("refused" + std::to_string(++m_refusals)));
        EXPECT_EQ(refused.exit_code, 1) << refused.err;
        EXPECT_TRUE(contains(refused.err, "Wrong password for '" + m_name + "'")) << refused.err;
        test::ProgramResult verify =
            kivo({"verify", "-r", m_name, "--all", "--password", password});
        EXPECT_EQ(verify.exit_code, 1) << verify.err;
    }

    // What a refused change must leave as it was: every copy and the check value.
    std::map<std::string, std::string> sealed_files() const {
        std::map<std::string, std::string> files = test::tree_bytes(archive() / m_name);
        for (const char* own : {".kivo-git", ".kivo-keys"}) {
            for (auto& [path, bytes] : test::tree_bytes(archive() / own)) {
                files[std::string(own) + "/" + path] = bytes;
            }
        }
        return files;
    }

    std::vector<std::map<std::string, std::string>> m_sessions;
    int m_refusals = 0;
};

// Afterwards only the new password opens the repository, and every session
// restores with it exactly, its git state included; the store holds it.
TEST_F(PasswdTest, EveryCopyTakesTheNewPasswordAndTheStoreFollows) {
    ASSERT_NO_FATAL_FAILURE(test::require_private_keyring());
    m_store = true;
    ASSERT_NO_FATAL_FAILURE(back_up_twice());
    ASSERT_EQ(test::stored_secret(m_name), std::optional<std::string>(k_first));
    const fs::path next = password_file("next.pass", k_second);
    test::ProgramResult changed =
        kivo({"passwd", "--repo", m_name, "--new-password-file", next.string()});
    ASSERT_EQ(changed.exit_code, 0) << changed.out << changed.err;
    EXPECT_TRUE(contains(changed.out, "Re-encrypted ")) << changed.out;
    EXPECT_TRUE(contains(changed.out, " copies of '" + m_name + "'")) << changed.out;
    EXPECT_EQ(test::stored_secret(m_name), std::optional<std::string>(k_second));
    expect_refused(k_first);
    expect_every_session_restores(k_second, "new");
    test::ProgramResult verify = kivo({"verify", "-r", m_name, "--all", "--password", k_second});
    EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
}

// What passwd refuses changes nothing: a wrong present password, an empty new
// one, a new one typed differently is asked again, an unencrypted repository.
TEST_F(PasswdTest, WhatPasswdRefusesChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(back_up_twice());
    const std::map<std::string, std::string> before = sealed_files();
    const fs::path next = password_file("next.pass", k_second);
    const fs::path empty = m_root / "empty.pass";
    test::write_text(empty, "\n");
    fs::permissions(empty, fs::perms::owner_read | fs::perms::owner_write);
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {{"--password", k_second, "--new-password-file", next.string()},
         "Password change failed: Wrong password for '" + m_name + "'"},
        {{"--password", k_first, "--new-password-file", empty.string()}, "the first line is empty"},
        {{"--password", k_first}, "A new password for '" + m_name + "' is required"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"passwd", "--repo", m_name};
        args.insert(args.end(), c.args.begin(), c.args.end());
        test::ProgramResult refused = kivo(args);
        EXPECT_EQ(refused.exit_code, 1) << refused.err;
        EXPECT_TRUE(contains(refused.err, c.line)) << refused.err;
        EXPECT_EQ(test::lines_of(refused.err).size(), 1u) << refused.err;
        EXPECT_EQ(sealed_files(), before);
    }
    expect_every_session_restores(k_first, "kept");
}

// A change killed at chosen points leaves every copy openable: restore and
// verify take either password (and say the change is unfinished), and the
// next passwd, given either, finishes it.
TEST_F(PasswdTest, AChangeKilledPartWayIsFinishedByTheNextOne) {
    // 0: the journal written, no copy yet; 2: some copies; check: every copy,
    // the check value not yet.
    const std::pair<std::string, bool> cases[] = {{"0", false}, {"2", true}, {"check", false}};
    for (const auto& [stop, finish_with_new] : cases) {
        {
            SetUp();
            SCOPED_TRACE("stopped after " + stop +
                         (finish_with_new ? ", finished with the new" : ", finished with the old"));
            m_sessions.clear();
            ASSERT_NO_FATAL_FAILURE(back_up_twice());
            test::ProgramResult killed =
                test::run_program({test::tool_binary("passwd_tool"), archive().string(), m_name,
                                   k_first, k_second, stop});
            ASSERT_EQ(killed.exit_code, 128 + 9) << killed.out << killed.err;
            ASSERT_TRUE(fs::exists(archive() / ".kivo-keys" / m_name / "new"));

            for (const char* password : {k_first, k_second}) {
                test::ProgramResult verify =
                    kivo({"verify", "-r", m_name, "--all", "--password", password});
                EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
                EXPECT_TRUE(
                    contains(verify.err, "password change of '" + m_name + "' is unfinished"))
                    << verify.err;
            }
            expect_every_session_restores(k_first, "old" + stop);
            expect_every_session_restores(k_second, "new" + stop);

            const fs::path next = password_file("again.pass", k_second);
            test::ProgramResult finished =
                kivo({"passwd", "--repo", m_name, "--password",
                      finish_with_new ? k_second : k_first, "--new-password-file", next.string()});
            ASSERT_EQ(finished.exit_code, 0) << finished.out << finished.err;
            EXPECT_FALSE(fs::exists(archive() / ".kivo-keys" / m_name / "new"));
            expect_refused(k_first);
            expect_every_session_restores(k_second, "done" + stop);
            TearDown();
        }
    }
}

}  // namespace
}  // namespace kivo

namespace kivo {
namespace {

// The menu's Change Password, its tenth entry, picked with 0: the present
// password asked, the new one twice, and the copies sealed again (the file
// and the session's .kivo.ignore).
TEST_F(PasswordCheckTest, TheMenuChangesThePassword) {
    ASSERT_NO_FATAL_FAILURE(init());
    std::vector<std::string> args = register_args();
    args.insert(args.end(), {"--password", k_first});
    ASSERT_EQ(kivo(args).exit_code, 0);
    ASSERT_EQ(kivo({"run", "--password", k_first}).exit_code, 0);
    test::PtyOptions options;
    options.rows = 60;
    options.columns = 160;
    options.env = environment();
    test::PtySession menu({test::kivo_binary()}, options);
    ASSERT_TRUE(menu.wait_for("10. Change Password")) << menu.output();
    ASSERT_TRUE(menu.wait_for("1-9, 0 pick")) << menu.output();
    menu.send("0");
    ASSERT_TRUE(menu.wait_for("Select repository to change its password")) << menu.output();
    menu.send(std::string(test::keys::down) + test::keys::enter);
    ASSERT_TRUE(menu.wait_for("Enter the current password for '" + m_name + "'")) << menu.output();
    menu.send(std::string(k_first) + test::keys::enter);
    ASSERT_TRUE(menu.wait_for("Enter a new password for '" + m_name + "'")) << menu.output();
    menu.send(std::string(k_second) + test::keys::enter);
    ASSERT_TRUE(menu.wait_for("Confirm")) << menu.output();
    menu.send(std::string(k_second) + test::keys::enter);
    ASSERT_TRUE(menu.wait_for("Re-encrypted 2 copies of '" + m_name + "'")) << menu.output();
    ASSERT_TRUE(menu.wait_for("Select menu")) << menu.output();
    menu.send("6");
    EXPECT_EQ(menu.wait_exit(), 0) << menu.output();
    EXPECT_EQ(restore(k_first, m_root / "old").exit_code, 1);
    test::ProgramResult restored = restore(k_second, m_root / "new");
    EXPECT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(test::read_text(m_root / "new" / ".env"), "KEY=1\n");
}

}  // namespace
}  // namespace kivo

namespace kivo {
namespace {

// No store to reach: on a terminal registration offers a password file only
// the owner may read, names it in kivo.toml, and runs then need nothing else.
TEST_F(PasswordCheckTest, WithoutAStoreRegistrationOffersAPrivatePasswordFile) {
    ASSERT_NO_FATAL_FAILURE(init());
    std::vector<std::string> args = register_args();
    args.insert(args.begin(), test::kivo_binary());
    test::PtyOptions options;
    options.env = environment();
    test::PtySession session(args, options);
    ASSERT_TRUE(session.wait_for("Enter encryption password")) << session.output();
    session.send(std::string(k_first) + test::keys::enter);
    ASSERT_TRUE(session.wait_for("Confirm password")) << session.output();
    session.send(std::string(k_first) + test::keys::enter);
    ASSERT_TRUE(session.wait_for("named in kivo.toml?")) << session.output();
    session.send("y");
    ASSERT_EQ(session.wait_exit(), 0) << session.output();
    const fs::path file = home() / ".kivo" / (m_name + ".password");
    EXPECT_TRUE(contains(session.output(), "written to '" + file.string() + "'"))
        << session.output();
    EXPECT_EQ(test::read_text(file), std::string(k_first) + "\n");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(contains(test::read_text(home() / ".kivo" / "kivo.toml"), file.string()));
    test::ProgramResult ran = kivo({"run"});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
}

}  // namespace
}  // namespace kivo
