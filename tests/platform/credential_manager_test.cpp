// The Windows Credential Manager itself, below the password store: its size
// limit and its case-insensitive target names.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/credentials.h"
#include "platform/fs.h"
#include "support/keyring.h"

namespace kivo {
namespace {

// Works on real entries of the credential store, under a user name built from the test's name and
// the process id, so that tests running at the same time do not touch each other's entry.
class CredentialManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure inside the helper would only leave the helper; the wrapper makes it end
        // SetUp too, and GoogleTest then skips the test body.
        ASSERT_NO_FATAL_FAILURE(test::require_private_keyring());
        m_user = std::string("kivo-test-") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                 std::to_string(process_id());
    }
    // The result is dropped because the entry may be gone already, as it is after
    // TargetNamesIgnoreLetterCase.
    void TearDown() override { (void)delete_credential("kivo", m_user); }

    std::string m_user;
};

TEST_F(CredentialManagerTest, SecretOf1280Utf16UnitsFitsAndOneMoreIsRefused) {
    const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E: two UTF-16 units
    struct Case {
        const char* label;
        std::string secret;
        bool stored;
    };
    // The limit counts UTF-16 units: 1278 + 2 is 1280 and fits, although it is 1282 bytes in
    // UTF-8; 1279 + 2 is 1281 and is refused, although it is only 1280 characters.
    const Case cases[] = {
        {"1280 ASCII", std::string(1280, 'a'), true},
        {"1278 + one pair", std::string(1278, 'a') + clef, true},
        {"1281 ASCII", std::string(1281, 'a'), false},
        {"1279 + one pair", std::string(1279, 'a') + clef, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A known value is stored first, so that a refused write can be shown to leave the old
        // secret in place.
        ASSERT_TRUE(write_credential("kivo", m_user, "earlier").ok());
        Status written = write_credential("kivo", m_user, c.secret);
        auto read = read_credential("kivo", m_user);
        ASSERT_TRUE(read) << read.error();
        if (c.stored) {
            EXPECT_TRUE(written.ok()) << written.error();
            EXPECT_EQ(read.value(), c.secret);
        } else {
            ASSERT_FALSE(written.ok());
            EXPECT_EQ(written.error(),
                      "Value of 'secret encoded as UTF-16' is longer than the platform limit of "
                      "1280 chars");
            EXPECT_EQ(read.value(), "earlier");
        }
    }
}

TEST_F(CredentialManagerTest, TargetNamesIgnoreLetterCase) {
    ASSERT_TRUE(write_credential("kivo", m_user, "lower").ok());
    std::string upper = m_user;
    // The name starts with a lower-case 'k', so the two names differ in the case of one letter.
    upper[0] = 'K';
    auto read = read_credential("kivo", upper);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value(), "lower");
    // Deleting under the other spelling removes the same entry. The read that follows succeeds
    // without a value, since a missing entry is not an error.
    ASSERT_TRUE(delete_credential("kivo", upper).ok());
    read = read_credential("kivo", m_user);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value(), std::nullopt);
}

}  // namespace
}  // namespace kivo
