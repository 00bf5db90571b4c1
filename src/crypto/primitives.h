// The cryptographic primitives the program needs, behind one small interface:
// SHA-256, AES-256-GCM (streaming), secure random bytes and Argon2id. This build
// uses OpenSSL and the reference Argon2 in third_party/argon2; another platform
// can put its own primitives here.
// Everything here is safe to use from several threads at once (one object per thread).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kivo {

using Sha256Digest = std::array<uint8_t, 32>;

// Streaming SHA-256.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, size_t size);
    Sha256Digest finish();

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

// SHA-256 of a whole text.
Sha256Digest sha256(std::string_view bytes);

// HMAC-SHA-256 (RFC 2104) of `message` under a 32-byte key.
Sha256Digest hmac_sha256(const std::array<uint8_t, 32>& key, std::string_view message);

// Lowercase hex, two digits per byte.
std::string to_hex(const uint8_t* data, size_t size);
template <size_t N>
std::string to_hex(const std::array<uint8_t, N>& bytes) {
    return to_hex(bytes.data(), N);
}

// Fills `data` from a cryptographically secure generator seeded by the operating
// system. Error: the generator's error text.
Status random_bytes(uint8_t* data, size_t size);

using AesKey = std::array<uint8_t, 32>;
using GcmNonce = std::array<uint8_t, 12>;
using GcmTag = std::array<uint8_t, 16>;

// The most plaintext one AES-GCM message may carry: 2^39 - 256 bits (NIST SP
// 800-38D); beyond it the 32-bit block counter would wrap onto the tag's block.
inline constexpr uint64_t k_gcm_max_plaintext = (uint64_t{1} << 36) - 32;

// The cipher's only error text; on purpose it tells nothing about the cause.
inline constexpr std::string_view k_cipher_error = "wrong password or damaged data";

// AES-256-GCM sealing with empty associated data, fed block by block.
class AesGcmEncryptor {
  public:
    AesGcmEncryptor(const AesKey& key, const GcmNonce& nonce);
    ~AesGcmEncryptor();
    AesGcmEncryptor(const AesGcmEncryptor&) = delete;
    AesGcmEncryptor& operator=(const AesGcmEncryptor&) = delete;

    // Encrypts `size` bytes of `in` into `out` (same size; may be the same buffer).
    // Error: k_cipher_error, also once more than k_gcm_max_plaintext bytes were fed.
    Status update(const uint8_t* in, size_t size, uint8_t* out);
    // Ends the message and yields its tag. Error: k_cipher_error.
    Result<GcmTag> finish();

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

// AES-256-GCM opening with empty associated data, fed block by block. The
// plaintext it yields is unauthenticated until finish() accepted the tag.
class AesGcmDecryptor {
  public:
    AesGcmDecryptor(const AesKey& key, const GcmNonce& nonce);
    ~AesGcmDecryptor();
    AesGcmDecryptor(const AesGcmDecryptor&) = delete;
    AesGcmDecryptor& operator=(const AesGcmDecryptor&) = delete;

    // Decrypts `size` bytes of `in` into `out` (same size; may be the same buffer).
    // Error: k_cipher_error.
    Status update(const uint8_t* in, size_t size, uint8_t* out);
    // Verifies the tag in constant time. Error: k_cipher_error.
    Status finish(const GcmTag& tag);

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Argon2id, version 0x13, one lane, no secret and no associated data: fills
// `out` (16 bytes or more) from the password bytes and the 16-byte salt. The
// working memory (memory_kib) is allocated on a thread's first call, reused by
// its later calls and wiped when the thread ends. Error: the cause as text.
Status argon2id(std::string_view password, const std::array<uint8_t, 16>& salt, uint32_t memory_kib,
                uint32_t passes, uint8_t* out, size_t out_size);

// Overwrites secret bytes in a way the compiler cannot drop.
void wipe(void* data, size_t size);

}  // namespace kivo
