// Files made by an independent implementation of the format (python3-cryptography
// for AES-256-GCM, the reference libargon2 for the key) decrypt with ours, and
// ours decrypt with it.
#include <gtest/gtest.h>

#include <vector>

#include "crypto/encrypted_file.h"
#include "crypto_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::noise;
using test::read_text;
using test::run_program;
using test::TempDir;
using test::write_text;

// KIVO_SOURCE_DIR must expand to a string literal, since the compiler joins it to the one after
// it.
const std::string k_reference = KIVO_SOURCE_DIR "/tests/crypto/kivo_crypt_reference.py";

test::ProgramResult reference(const std::string& action, const fs::path& source,
                              const fs::path& destination, const std::string& password) {
    return run_program(
        {"/usr/bin/python3", k_reference, action, source.string(), destination.string(), password});
}

struct InteropCase {
    std::string name;
    std::string plain;
    std::string password;
};

// The last case has 614407 bytes, which leaves 7 over after whole 16-byte AES blocks. Its password
// has non-ASCII letters and a trailing space that both sides must use unchanged.
std::vector<InteropCase> interop_cases() {
    return {
        {"empty", "", "pw"},
        {"empty password", "short text", ""},
        {"several blocks", noise(600 * 1024 + 7), "p\xC3\xA4ssw\xC3\xB6rd "},
    };
}

// A mistake made alike in our encryption and decryption would cancel out in a round trip; a second
// implementation exposes it.
TEST(Interop, ReferenceDecryptsOurFiles) {
    for (const auto& c : interop_cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_text(dir / "plain", c.plain);
        auto info = encrypt_file(dir / "plain", dir / "sealed", c.password);
        ASSERT_TRUE(info.ok()) << info.error();

        auto result = reference("decrypt", dir / "sealed", dir / "out", c.password);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_TRUE(read_text(dir / "out") == c.plain);

        // And it refuses another password, so it really checks the tag.
        auto wrong = reference("decrypt", dir / "sealed", dir / "wrong", c.password + "x");
        EXPECT_EQ(wrong.exit_code, 1);
        // An uncaught Python exception also exits with 1, so the exact message is what tells a
        // rejected tag from a script that broke.
        EXPECT_EQ(wrong.err, "authentication failed\n");
    }
}

TEST(Interop, WeDecryptReferenceFiles) {
    for (const auto& c : interop_cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_text(dir / "plain", c.plain);
        auto result = reference("encrypt", dir / "plain", dir / "sealed", c.password);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        // Checks the layout's size before our code reads it: "short text" gives 10 + 48 = 58
        // bytes.
        ASSERT_EQ(fs::file_size(dir / "sealed"), c.plain.size() + 48);

        Status opened = decrypt_file(dir / "sealed", dir / "out", c.password);
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_TRUE(read_text(dir / "out") == c.plain);
    }
}

}  // namespace
}  // namespace kivo
