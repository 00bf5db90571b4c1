// The encrypted file format: "KIVO", 16-byte salt, 12-byte nonce, AES-256-GCM
// ciphertext, 16-byte tag; the key is Argon2id of the password and the salt.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kivo {

using Key = std::array<uint8_t, 32>;
using Salt = std::array<uint8_t, 16>;

// Error: "Argon2 key derivation failed: ...".
Result<Key> derive_key(std::string_view password, const Salt& salt);

struct EncryptedFileInfo {
    std::string salt_hex;    // 32 lowercase hex digits
    std::string nonce_hex;   // 24 lowercase hex digits
    std::string sha256_hex;  // SHA-256 of the plaintext that was read and sealed
    int64_t plain_size = 0;  // bytes of plaintext read
};

// Encrypts `source` into `destination` (created or truncated), streaming.
Result<EncryptedFileInfo> encrypt_file(const std::filesystem::path& source,
                                       const std::filesystem::path& destination,
                                       std::string_view password);

// Decrypts into `destination`; nothing is left there unless the tag verified.
Status decrypt_file(const std::filesystem::path& source, const std::filesystem::path& destination,
                    std::string_view password);

}  // namespace kivo
