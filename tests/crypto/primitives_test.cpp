/*
 * Checks SHA-256, hex output, AES-256-GCM and Argon2id against fixed expected values, and raw
 * Argon2id also against libsodium run on the same input. Hex literals are decoded to bytes, run
 * through the primitive, and the result is turned back into hex, so that a failure prints readable
 * text. The hash and cipher tests cut their input into uneven pieces, since streaming must give
 * the same bytes as one call. The key derivation tests repeat calls and run them on several
 * threads, because working memory passes from one derivation to the next.
 */
#include "crypto/primitives.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <thread>
#include <vector>

#include "crypto/encrypted_file.h"

namespace kivo {
namespace {

// Decodes two digits at a time, so "0fa5" gives the bytes 0x0f and 0xa5. The bound i + 1 < size
// leaves out an unpaired last digit and makes empty input give an empty string.
std::string from_hex(std::string_view hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// The pointer is borrowed from text, so it holds only while that string lives and is not resized.
const uint8_t* bytes_of(const std::string& text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

TEST(Sha256, KnownDigestsWholeAndInUnevenPieces) {
    struct Case {
        std::string input;
        std::string digest;
    };
    const std::vector<Case> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.size());
        EXPECT_EQ(to_hex(sha256(c.input)), c.digest);

        Sha256 hash;
        size_t offset = 0;
        // Pieces grow as 1, 4, 13, 40 and so on, so updates end at uneven places within SHA-256's
        // 64-byte blocks. The 56-byte message goes in as 1, 4, 13 and 38 bytes. Empty input skips
        // the loop, so finish() is then called without an update.
        for (size_t piece = 1; offset < c.input.size(); piece = piece * 3 + 1) {
            size_t size = std::min(piece, c.input.size() - offset);
            hash.update(c.input.data() + offset, size);
            offset += size;
        }
        EXPECT_EQ(to_hex(hash.finish()), c.digest);
    }
}

TEST(ToHex, LowercaseTwoDigitsPerByte) {
    const std::array<uint8_t, 5> bytes = {0x00, 0x0f, 0xa5, 0xf0, 0xff};
    EXPECT_EQ(to_hex(bytes), "000fa5f0ff");
    EXPECT_EQ(to_hex(bytes.data(), 0), "");
}

// Test cases 13 to 15 of the GCM submission (McGrew and Viega), AES-256, no AAD.
struct GcmCase {
    // The fields are hex text. Plain and cipher have the same length, because GCM adds no padding;
    // the tag is kept apart.
    std::string key;
    std::string nonce;
    std::string plain;
    std::string cipher;
    std::string tag;
};

const std::vector<GcmCase>& gcm_cases() {
    static const std::vector<GcmCase> cases = {
        {std::string(64, '0'), std::string(24, '0'), "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {std::string(64, '0'), std::string(24, '0'), std::string(32, '0'),
         "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
        {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
         "cafebabefacedbaddecaf888",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
         "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
         "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
         "b094dac5d93471bdec1a502270e3cc6c"},
    };
    return cases;
}

template <typename Array>
Array array_from_hex(std::string_view hex) {
    // Zeroed first, so shorter hex leaves zeros at the end. The hex must not decode to more bytes
    // than Array holds, since std::copy does not check the size of its target.
    Array bytes{};
    std::string raw = from_hex(hex);
    std::copy(raw.begin(), raw.end(), bytes.begin());
    return bytes;
}

// Feeds `in` through the cipher in pieces of 1, 17 and the rest, as a stream would.
template <typename Cipher>
std::string feed_in_pieces(Cipher& cipher, const std::string& in) {
    // Sized before the first update because output is as long as input, so each piece lands at the
    // same offset it was read from.
    std::string out(in.size(), '\0');
    size_t offset = 0;
    // The last piece is cut to what remains: 64 bytes go in as 1, 17 and 46, 16 bytes as 1, 15 and
    // 0. Empty input makes three updates of length zero, which must succeed too.
    for (size_t piece : {size_t{1}, size_t{17}, in.size()}) {
        size_t size = std::min(piece, in.size() - offset);
        EXPECT_TRUE(cipher.update(bytes_of(in) + offset, size,
                                  reinterpret_cast<uint8_t*>(out.data()) + offset));
        offset += size;
    }
    return out;
}

TEST(AesGcm, EncryptsKnownVectorsInPieces) {
    for (const auto& c : gcm_cases()) {
        SCOPED_TRACE(c.cipher);
        AesGcmEncryptor cipher(array_from_hex<AesKey>(c.key), array_from_hex<GcmNonce>(c.nonce));
        std::string sealed = feed_in_pieces(cipher, from_hex(c.plain));
        // The tag covers the whole ciphertext, so finish() has to follow the last update.
        auto tag = cipher.finish();
        ASSERT_TRUE(tag.ok()) << tag.error();
        EXPECT_EQ(to_hex(bytes_of(sealed), sealed.size()), c.cipher);
        EXPECT_EQ(to_hex(*tag), c.tag);
    }
}

TEST(AesGcm, DecryptsKnownVectorsAndRejectsAnyOtherTag) {
    for (const auto& c : gcm_cases()) {
        SCOPED_TRACE(c.cipher);
        const auto key = array_from_hex<AesKey>(c.key);
        const auto nonce = array_from_hex<GcmNonce>(c.nonce);
        const auto tag = array_from_hex<GcmTag>(c.tag);

        AesGcmDecryptor good(key, nonce);
        std::string opened = feed_in_pieces(good, from_hex(c.cipher));
        EXPECT_TRUE(good.finish(tag).ok());
        EXPECT_EQ(to_hex(bytes_of(opened), opened.size()), c.plain);

        GcmTag other = tag;
        other[15] ^= 0x80;
        AesGcmDecryptor bad(key, nonce);
        // Decrypted bytes come out before the tag is compared. A wrong tag shows up in finish()
        // alone, so output must not be relied on until that returns ok.
        feed_in_pieces(bad, from_hex(c.cipher));
        Status rejected = bad.finish(other);
        ASSERT_FALSE(rejected.ok());
        EXPECT_EQ(rejected.error(), "wrong password or damaged data");
    }
}

// Keys of kivo's derivation (19456 KiB, 2 passes, one lane) as the reference
// Argon2 library computes them.
struct DerivationCase {
    std::string password;
    std::string salt_hex;
    std::string key_hex;
};

std::vector<DerivationCase> derivation_cases() {
    return {
        {"password", "73d2c191df52cc8f44e780906174e73f",
         "2b5dc4054886ec957ef59c73b661c54dd6fb274590b278f657c6d96aac8fa6d1"},
        {"", "000102030405060708090a0b0c0d0e0f",
         "31548c3f7ac123313b17ce8558728d7a646713a864818d8ed9bb99771b7b1a4c"},
        {"p\xC3\xA4ssw\xC3\xB6rd ", "ffffffffffffffffffffffffffffffff",
         "7ee2fc9e5af0370c99ee11aaf1975efed5c7ef682210bb6b2fc0d6ec9ec8a2e2"},
    };
}

TEST(DeriveKey, KnownKeysOneAfterAnother) {
    // Twice over, so a derivation that inherits its predecessor's working
    // memory still gives the same bytes.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : derivation_cases()) {
            SCOPED_TRACE(c.key_hex);
            auto key = derive_key(c.password, array_from_hex<Salt>(c.salt_hex));
            ASSERT_TRUE(key.ok()) << key.error();
            EXPECT_EQ(to_hex(*key), c.key_hex);
        }
    }
}

TEST(DeriveKey, KnownKeysOnSeveralThreadsAtOnce) {
    const auto cases = derivation_cases();
    // Sized before the threads start: each thread writes just its own element, so no lock is
    // needed and nothing reallocates.
    std::vector<std::string> keys(cases.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < cases.size(); ++i) {
        // i is copied because the loop goes on changing it. The rest is captured by reference and
        // outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            auto key = derive_key(cases[i].password, array_from_hex<Salt>(cases[i].salt_hex));
            keys[i] = key.ok() ? to_hex(*key) : key.error();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(keys[i], cases[i].key_hex);
    }
}

// Argon2id inputs of several memory sizes, so that working memory given back
// to the pool is taken again by later derivations of its size, on any thread,
// and new memory is made for the others.
struct Argon2Case {
    std::string password;
    uint8_t salt_byte;
    uint32_t memory_kib;
    uint32_t passes;
    size_t out_size;
};

// "nul\0inside" is given its length of 10, as a plain literal would end at the zero byte.
std::vector<Argon2Case> argon2_cases() {
    return {
        {"password", 0x00, 19456, 2, 32},
        {"", 0x5a, 19456, 2, 32},
        {"p\xC3\xA4ssw\xC3\xB6rd \xF0\x9F\x94\x91", 0xff, 19456, 2, 32},
        {std::string("nul\0inside", 10) + std::string(300, 'x'), 0x11, 64, 3, 64},
        {"short memory", 0x22, 8, 1, 16},
        {"more memory", 0x33, 24576, 1, 32},
    };
}

// Spreads one byte into 16 different ones: 0x5a gives 5a, 5b, 58, 59 and so on.
std::array<uint8_t, 16> argon2_salt(const Argon2Case& c) {
    std::array<uint8_t, 16> salt{};
    for (size_t i = 0; i < salt.size(); ++i) {
        salt[i] = static_cast<uint8_t>(c.salt_byte ^ i);
    }
    return salt;
}

// Returns the error text in place of the key, so a failure shows up as a mismatch in the caller's
// comparison, also from a worker thread.
std::string our_argon2id(const Argon2Case& c) {
    std::string out(c.out_size, '\0');
    Status status = argon2id(c.password, argon2_salt(c), c.memory_kib, c.passes,
                             reinterpret_cast<uint8_t*>(out.data()), out.size());
    return status.ok() ? to_hex(bytes_of(out), out.size()) : status.error();
}

// libsodium's Argon2id is an independent implementation of the same function.
std::string sodium_argon2id(const Argon2Case& c) {
    // sodium_init gives 0 the first time and 1 once it is already set up, so repeated calls pass;
    // a negative result means failure.
    EXPECT_GE(sodium_init(), 0);
    std::string out(c.out_size, '\0');
    auto salt = argon2_salt(c);
    // libsodium takes memory in bytes, so 8 KiB becomes 8192, and it uses one lane.
    int result = crypto_pwhash(reinterpret_cast<unsigned char*>(out.data()), out.size(),
                               c.password.data(), c.password.size(), salt.data(), c.passes,
                               size_t{c.memory_kib} * 1024, crypto_pwhash_ALG_ARGON2ID13);
    return result == 0 ? to_hex(bytes_of(out), out.size()) : "libsodium refused";
}

TEST(Argon2id, SameBytesAsLibsodium) {
    for (const auto& c : argon2_cases()) {
        SCOPED_TRACE(c.password);
        EXPECT_EQ(our_argon2id(c), sodium_argon2id(c));
    }
}

TEST(Argon2id, ManyCallsOnSeveralThreadsGiveTheKeysOfSingleCalls) {
    const auto cases = argon2_cases();
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        expected.push_back(sodium_argon2id(c));
    }
    // Each thread starts at another case, so the pool's memories are taken
    // and given back in different orders while the others derive.
    constexpr size_t k_threads = 3;
    constexpr size_t k_rounds = 2;
    std::vector<std::vector<std::string>> mismatches(k_threads);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            for (size_t n = 0; n < k_rounds * cases.size(); ++n) {
                // With six cases the threads start at 0, 2 and 4, wrap around, and make 12
                // derivations each.
                size_t i = (t * 2 + n) % cases.size();
                std::string key = our_argon2id(cases[i]);
                if (key != expected[i]) {
                    mismatches[t].push_back(std::to_string(i) + ": " + key);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (size_t t = 0; t < k_threads; ++t) {
        // GoogleTest evaluates the streamed message only on failure, so element 0 is read only
        // when the list is not empty.
        EXPECT_TRUE(mismatches[t].empty()) << "thread " << t << ", case " << mismatches[t][0];
    }
}

}  // namespace
}  // namespace kivo
