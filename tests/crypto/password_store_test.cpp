// The password store against a real Secret Service: scripts/with-keyring runs a
// private, unlocked gnome-keyring on the bus of dbus-run-session.
#include "crypto/password_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "platform/fs.h"
#include "support/keyring.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

constexpr const char* k_child_variable = "KIVO_PASSWORD_STORE_CHILD";

const std::string k_too_long =
    "Keyring save failed: Value of 'password encoded as UTF-16' is longer than the platform "
    "limit of 2560 chars";

class PasswordStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::require_private_keyring());
        // Test programs run in parallel against one keyring: every entry name is
        // unique to the test and the process.
        m_name = std::string("kivo-test-") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                 std::to_string(process_id());
    }
    void TearDown() override { delete_password(m_name); }

    void store(const std::string& password) {
        Status stored = store_password(m_name, password);
        ASSERT_TRUE(stored.ok()) << stored.error();
    }

    std::string m_name;
};

TEST_F(PasswordStoreTest, RoundTripKeepsTheText) {
    for (const std::string password :
         {"päss wörd ✓ 🔑 \"quoted\"", "", " two\nlines ", "\\server\\share:%s"}) {
        SCOPED_TRACE(password);
        ASSERT_NO_FATAL_FAILURE(store(password));
        EXPECT_EQ(load_password(m_name), password);
    }
}

TEST_F(PasswordStoreTest, StoringTwiceKeepsTheSecond) {
    ASSERT_NO_FATAL_FAILURE(store("first"));
    ASSERT_NO_FATAL_FAILURE(store("second"));
    EXPECT_EQ(load_password(m_name), "second");
    // One entry, not two: after one deletion nothing is left.
    delete_password(m_name);
    EXPECT_EQ(load_password(m_name), std::nullopt);
}

TEST_F(PasswordStoreTest, MissingEntryLoadsNoneAndDeletesQuietly) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_password(m_name), std::nullopt);
    delete_password(m_name);
    EXPECT_EQ(load_password(m_name), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(PasswordStoreTest, EntriesAreKeyedByExactName) {
#ifdef _WIN32
    GTEST_SKIP() << "the Credential Manager's target names ignore letter case";
#endif
    ASSERT_NO_FATAL_FAILURE(store("lower"));
    std::string upper = m_name;
    upper[0] = 'K';
    EXPECT_EQ(load_password(upper), std::nullopt);
    delete_password(upper);
    EXPECT_EQ(load_password(m_name), "lower");
}

TEST_F(PasswordStoreTest, LimitIs1280Utf16CodeUnits) {
    const std::string e_acute = "\xC3\xA9";       // U+00E9: one unit, two bytes
    const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E: two units, four bytes
    auto repeat = [](const std::string& piece, int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += piece;
        return text;
    };
    struct Case {
        const char* label;
        std::string password;
        bool stored;
    };
    const Case cases[] = {
        {"1280 ASCII", std::string(1280, 'a'), true},
        {"1281 ASCII", std::string(1281, 'a'), false},
        {"1280 two-byte characters", repeat(e_acute, 1280), true},
        {"1278 + one pair", std::string(1278, 'a') + clef, true},
        {"1279 + one pair", std::string(1279, 'a') + clef, false},
        {"640 pairs", repeat(clef, 640), true},
        {"641 pairs", repeat(clef, 641), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NO_FATAL_FAILURE(store("earlier"));
        Status stored = store_password(m_name, c.password);
        if (c.stored) {
            EXPECT_TRUE(stored.ok()) << stored.error();
            EXPECT_EQ(load_password(m_name), c.password);
        } else {
            ASSERT_FALSE(stored.ok());
            EXPECT_EQ(stored.error(), k_too_long);
            EXPECT_EQ(load_password(m_name), "earlier");
        }
    }
}

// secret-tool and the session bus are the Secret Service's; Windows has neither.
#ifndef _WIN32
TEST_F(PasswordStoreTest, EntryIsVisibleToSecretTool) {
    ASSERT_NO_FATAL_FAILURE(store("visible ✓"));
    test::ProgramResult lookup =
        test::run_program({"secret-tool", "lookup", "service", "kivo", "username", m_name});
    ASSERT_EQ(lookup.exit_code, 0) << lookup.err;
    EXPECT_EQ(lookup.out, "visible ✓");
    test::ProgramResult search =
        test::run_program({"secret-tool", "search", "service", "kivo", "username", m_name});
    ASSERT_EQ(search.exit_code, 0) << search.err;
    EXPECT_NE(search.out.find("label = " + m_name + ".kivo\n"), std::string::npos) << search.out;
}

TEST_F(PasswordStoreTest, EntryMadeBySecretToolIsLoaded) {
    struct Case {
        const char* label;
        std::string secret;
        std::optional<std::string> loaded;
    };
    const Case cases[] = {
        {"text", "from secret-tool ✓", "from secret-tool ✓"},
        {"not UTF-8", "\xFF\xFEzz", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::ProgramOptions options;
        options.input = c.secret;
        test::ProgramResult stored = test::run_program(
            {"secret-tool", "store", "--label=other tool", "service", "kivo", "username", m_name},
            options);
        ASSERT_EQ(stored.exit_code, 0) << stored.err;
        EXPECT_EQ(load_password(m_name), c.loaded);
        delete_password(m_name);
    }
}

// With a session bus that does not exist there is no store: loading yields none
// and storing fails at the first step. The calls run in a child process started
// from this same test, because the Secret Service connection of a process is
// shared and cached for its whole life.
TEST(PasswordStoreNoBusTest, NoSessionBusMeansNoStore) {
    if (std::getenv(k_child_variable) != nullptr) {
        std::optional<std::string> loaded = load_password("kivo-test-no-bus");
        std::cout << "load: " << (loaded ? "some" : "none") << "\n";
        CredentialFailure failure = CredentialFailure::Refused;
        Status stored = store_password("kivo-test-no-bus", "secret", &failure);
        std::cout << "store: " << (stored.ok() ? "ok" : stored.error()) << "\n";
        std::cout << "kind: "
                  << (failure == CredentialFailure::Unreachable ? "unreachable" : "refused")
                  << "\n";
        delete_password("kivo-test-no-bus");
        std::cout << "deleted\n";
        return;
    }
    ASSERT_NO_FATAL_FAILURE(test::require_private_keyring());
    test::TempDir temp;
    test::ProgramOptions options;
    options.env = {{k_child_variable, "1"},
                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (temp / "no-bus").string()},
                   {"DISPLAY", std::nullopt}};
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    test::ProgramResult child = test::run_program(
        {self, "--gtest_filter=PasswordStoreNoBusTest.NoSessionBusMeansNoStore"}, options);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("load: none\n"), std::string::npos) << child.out;
    EXPECT_NE(child.out.find("deleted\n"), std::string::npos) << child.out;
    // A store that is not there is no refusal: registration goes on without it.
    EXPECT_NE(child.out.find("kind: unreachable\n"), std::string::npos) << child.out;
    auto start = child.out.find("store: ");
    ASSERT_NE(start, std::string::npos) << child.out;
    std::string store_line = child.out.substr(start, child.out.find('\n', start) - start);
    const std::string prefix = "store: Keyring init failed: ";
    EXPECT_EQ(store_line.rfind(prefix, 0), 0u) << store_line;
    EXPECT_GT(store_line.size(), prefix.size()) << store_line;
    // Nothing reached the real bus: the entry does not exist there.
    EXPECT_EQ(load_password("kivo-test-no-bus"), std::nullopt);
}
#endif

}  // namespace
}  // namespace kivo
