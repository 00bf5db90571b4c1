// The one password order of the command line and the menu: option, file,
// KIVO_PASSWORD, store, and the front end last.
#include "app/password_lookup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/fake_frontend.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "support/env_guard.h"
#include "support/skip_on_windows.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

// Calls find_password directly with a Repository value, without a catalog or an archive. Only the
// environment, a password file and the scripted front end can supply a password.
class PasswordLookup : public ::testing::Test {
  protected:
    Repository encrypted() const {
        Repository repository;
        repository.id = 1;
        repository.name = "password-lookup-vault";
        repository.encrypt = true;
        return repository;
    }

    test::TempDir m_temp;
    // No session bus: the store has nothing and keeps nothing.
    test::EnvGuard m_bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (m_temp / "no-bus").string()};
    // Unset by default. A test that needs a value sets a guard of its own in a narrower scope.
    test::EnvGuard m_environment{"KIVO_PASSWORD", std::nullopt};
};

TEST_F(PasswordLookup, EachSourceBeatsTheOnesAfterIt) {
    const fs::path file = m_temp / "password.txt";
    // The line end is a carriage return and a line feed, and both must go: the password is "from
    // file", without the second line.
    test::write_text(file, "from file\r\nsecond line\n");
    struct Case {
        const char* name;
        std::optional<std::string> option;
        bool use_file;
        std::optional<std::string> environment;
        std::optional<std::string> expected;
        std::vector<std::string> asked;
    };
    const std::string vault = encrypted().name;
    // Each of the first three cases leaves the weaker sources filled, so a wrong order would show
    // as another value. An empty KIVO_PASSWORD counts as unset and the search goes on to the front
    // end. Only a typed password brings the question about keeping it.
    for (const Case& c : {
             Case{"option", "from option", true, "from env", "from option", {}},
             Case{"file", std::nullopt, true, "from env", "from file", {}},
             Case{"environment", std::nullopt, false, "from env", "from env", {}},
             Case{"empty environment",
                  std::nullopt,
                  false,
                  "",
                  "typed",
                  {"password " + vault, "keep " + vault}},
             Case{"front end",
                  std::nullopt,
                  false,
                  std::nullopt,
                  "typed",
                  {"password " + vault, "keep " + vault}},
         }) {
        SCOPED_TRACE(c.name);
        test::EnvGuard environment("KIVO_PASSWORD", c.environment);
        test::FakeFrontend frontend;
        // The front end has an answer in every case, so a lookup that went past an earlier source
        // would be seen both in the value and in the questions.
        frontend.typed = "typed";
        PasswordOptions options{
            c.option, c.use_file ? std::optional<std::string>(path_to_text(file)) : std::nullopt};
        Result<std::optional<std::string>> found =
            find_password(encrypted(), options, frontend, PasswordUse::Backup);
        ASSERT_TRUE(found.ok()) << found.error();
        EXPECT_EQ(*found, c.expected);
        EXPECT_EQ(frontend.asked, c.asked);
    }
}

TEST_F(PasswordLookup, WhatTheFrontEndCannotGiveIsNoneOrItsError) {
    const std::string vault = encrypted().name;
    {
        SCOPED_TRACE("declined");
        test::FakeFrontend frontend;
        // Declining is a success that holds no password, and what to do without one is left to the
        // caller. No question about keeping follows, as there is nothing to keep.
        Result<std::optional<std::string>> found =
            find_password(encrypted(), {}, frontend, PasswordUse::Verify);
        ASSERT_TRUE(found.ok()) << found.error();
        EXPECT_EQ(*found, std::nullopt);
        EXPECT_EQ(frontend.asked, std::vector<std::string>{"password " + vault});
    }
    {
        SCOPED_TRACE("terminal failed");
        test::FakeFrontend frontend;
        frontend.fail_terminal = true;
        // The error of the front end comes back unchanged and is not turned into "no password", so
        // the caller can tell a broken terminal from a user who declined.
        Result<std::optional<std::string>> found =
            find_password(encrypted(), {}, frontend, PasswordUse::Restore);
        ASSERT_FALSE(found.ok());
        EXPECT_EQ(found.error(), "terminal gone");
    }
    {
        SCOPED_TRACE("unencrypted");
        // Both the environment and the option offer a password here, yet the result is none: for
        // an unencrypted repository the sources do not count at all.
        test::EnvGuard environment("KIVO_PASSWORD", "from env");
        Repository plain = encrypted();
        plain.encrypt = false;
        test::FakeFrontend frontend;
        Result<std::optional<std::string>> found =
            find_password(plain, {"from option", std::nullopt}, frontend, PasswordUse::Backup);
        ASSERT_TRUE(found.ok()) << found.error();
        EXPECT_EQ(*found, std::nullopt);
        EXPECT_TRUE(frontend.asked.empty());
    }
}

TEST_F(PasswordLookup, AKeptPasswordStillServesWhenTheStoreFails) {
    KIVO_SKIP_ON_WINDOWS("the Credential Manager needs no bus: keeping would write to it");
    test::FakeFrontend frontend;
    frontend.typed = "typed";
    // The user agrees to keep the password, but with no session bus the store cannot take it. The
    // lookup still succeeds and reports the failure as a warning.
    frontend.keep = true;
    Result<std::optional<std::string>> found =
        find_password(encrypted(), {}, frontend, PasswordUse::Backup);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(*found, "typed");
    // Said, since the next run will ask again.
    ASSERT_EQ(frontend.warnings.size(), 1u);
    // Searching backwards from position 0 can only match at the start, so a result of 0 means that
    // the line begins with this text. The reason in the middle comes from the keyring and is left
    // open. The end is checked separately.
    EXPECT_EQ(frontend.warnings[0].rfind("Warning: The password of 'password-lookup-vault' was "
                                         "not saved to OS Keyring: Keyring ",
                                         0),
              0u)
        << frontend.warnings[0];
    EXPECT_TRUE(frontend.warnings[0].ends_with("; it serves this run only."))
        << frontend.warnings[0];
}

// A typed password the archive refuses is neither offered for keeping nor
// used; one it opens is offered. Passwords from the other sources are left to
// the work itself to try.
TEST_F(PasswordLookup, ATypedPasswordIsTriedBeforeItIsOfferedForKeeping) {
    std::vector<std::string> tried;
    // Stands in for trying the password on the archive. It records each call and refuses only
    // "typo", so the tests can see both the verdict and how often it was asked for.
    const PasswordTrial trial = [&](const std::string& password) -> Status {
        tried.push_back(password);
        if (password == "typo") {
            return error(ErrorKind::wrong_password, "refused");
        }
        return {};
    };
    struct Case {
        std::string typed;
        bool accepted;
    };
    for (const Case& c : {Case{"typo", false}, Case{"good", true}}) {
        SCOPED_TRACE(c.typed);
        tried.clear();
        test::FakeFrontend frontend;
        frontend.typed = c.typed;
        Result<std::optional<std::string>> found =
            find_password(encrypted(), {}, frontend, PasswordUse::Backup, trial);
        // Tried exactly once, whether it is accepted or refused.
        EXPECT_EQ(tried, std::vector<std::string>{c.typed});
        if (c.accepted) {
            ASSERT_TRUE(found.ok()) << found.error();
            EXPECT_EQ(*found, c.typed);
            EXPECT_EQ(frontend.asked, (std::vector<std::string>{"password password-lookup-vault",
                                                                "keep password-lookup-vault"}));
        } else {
            // The refusal comes back with its own kind and text, and the question about keeping is
            // missing from the list, so a mistyped password cannot reach the store.
            ASSERT_FALSE(found.ok());
            EXPECT_EQ(found.kind(), ErrorKind::wrong_password);
            EXPECT_EQ(found.error(), "refused");
            EXPECT_EQ(frontend.asked, std::vector<std::string>{"password password-lookup-vault"});
        }
    }
    tried.clear();
    test::FakeFrontend frontend;
    // The option holds the very password that the trial would refuse. The lookup still succeeds
    // and the trial is not called, because only a typed password is tried here.
    Result<std::optional<std::string>> given =
        find_password(encrypted(), {"typo", std::nullopt}, frontend, PasswordUse::Backup, trial);
    ASSERT_TRUE(given.ok());
    EXPECT_TRUE(tried.empty());
}

TEST_F(PasswordLookup, APasswordFileNeedsAFirstLine) {
    struct Case {
        const char* name;
        std::optional<std::string> text;  // none: no file
        std::string error_end;
    };
    // An empty first line is an error even when a later line has text, and an empty file gives the
    // same message. The missing file ends with the system's own error number, 2 for a file that
    // was not found.
    for (const Case& c : {Case{"empty first line", "\nsecond\n", "': the first line is empty"},
                          Case{"empty file", "", "': the first line is empty"},
                          Case{"missing file", std::nullopt, "(os error 2)"}}) {
        SCOPED_TRACE(c.name);
        // Each case has a file of its own name, so the missing file cannot be one that an earlier
        // case wrote.
        const fs::path file = m_temp / (std::string(c.name) + ".txt");
        if (c.text) {
            test::write_text(file, *c.text);
        }
        test::FakeFrontend frontend;
        frontend.typed = "typed";
        // The environment and the front end could both supply a password. A password file that was
        // named but cannot be used must end the lookup, not fall through to them.
        test::EnvGuard environment("KIVO_PASSWORD", "from env");
        Result<std::optional<std::string>> found = find_password(
            encrypted(), {std::nullopt, path_to_text(file)}, frontend, PasswordUse::Restore);
        ASSERT_FALSE(found.ok());
        EXPECT_TRUE(
            found.error().starts_with("Failed to read password file '" + path_to_text(file) + "'"))
            << found.error();
        EXPECT_TRUE(found.error().ends_with(c.error_end)) << found.error();
        EXPECT_TRUE(frontend.asked.empty());
    }
}

}  // namespace
}  // namespace kivo
