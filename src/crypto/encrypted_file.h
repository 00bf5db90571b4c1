// The encrypted file format: "KIVO", 16-byte salt, 12-byte nonce, AES-256-GCM
// ciphertext, 16-byte tag; the key is Argon2id of the password and the salt.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "crypto/primitives.h"
#include "platform/file.h"
#include "platform/result.h"

namespace kivo {

using Salt = std::array<uint8_t, 16>;

// Error: "Argon2 key derivation failed: ...".
Result<AesKey> derive_key(std::string_view password, const Salt& salt);

struct EncryptedFileInfo {
    std::string salt_hex;    // 32 lowercase hex digits
    std::string nonce_hex;   // 24 lowercase hex digits
    std::string sha256_hex;  // SHA-256 of the plaintext that was read and sealed
    int64_t plain_size = 0;  // bytes of plaintext read
};

// Encrypts `source` into `destination` in one streaming pass: the file is built
// beside the destination and renamed over it, so a failure leaves the
// destination as it was. The parent folder must exist. Errors: "Failed to read
// source file: ...", "Secure random generator failed: ...", "Argon2 key
// derivation failed: ...", "AES-256-GCM encryption failed: ..." (over 2^36 - 32
// bytes), "Failed to write encrypted file: ...".
Result<EncryptedFileInfo> encrypt_file(const std::filesystem::path& source,
                                       const std::filesystem::path& destination,
                                       std::string_view password);

// The same for a source already open for reading, from where it stands, so
// the bytes sealed are those of the file whose metadata the caller read.
Result<EncryptedFileInfo> encrypt_open_file(File& source, const std::filesystem::path& destination,
                                            std::string_view password,
                                            Durability durability = Durability::cached);

// Decrypts into `destination` in one streaming pass; the destination is
// replaced only once the tag verified, else it stays as it was. Errors: "Failed
// to read encrypted file: ...", "Encrypted file is corrupted or too small",
// "Invalid file format: not a Kivo encrypted file", "Argon2 key derivation
// failed: ...", "AES-256-GCM decryption failed: check your password: ...",
// "Failed to write decrypted file: ...".
Status decrypt_file(const std::filesystem::path& source, const std::filesystem::path& destination,
                    std::string_view password);

// What the format adds to the plaintext: "KIVO", salt, nonce and tag.
inline constexpr uint64_t k_encrypted_file_overhead = 4 + 16 + 12 + 16;

// How every error of a copy that did not authenticate (a wrong password, or
// damaged or foreign bytes) begins.
inline constexpr std::string_view k_decryption_failed_prefix =
    "AES-256-GCM decryption failed: check your password: ";

// What a whole decryption produced.
struct DecryptedInfo {
    std::string sha256_hex;  // SHA-256 of the plaintext
    int64_t plain_size = 0;
};

// Receives plaintext block by block. Error: the text of a failed write.
using PlaintextSink = std::function<Status(const uint8_t* data, size_t size)>;

// Decrypts `source` (never through a link) in one streaming pass, handing the
// plaintext to `sink`. The plaintext is authentic only when this succeeds: on an
// error the caller discards what the sink received. Errors: those of
// decrypt_file; a failed sink gives "Failed to write decrypted file: {its text}".
// The sink must not encrypt or decrypt on the calling thread: the block it is
// handed is the thread's own stream buffer.
Result<DecryptedInfo> decrypt_stream(const std::filesystem::path& source, std::string_view password,
                                     const PlaintextSink& sink);

// decrypt_stream over a file the caller opened (a copy reached without links).
Result<DecryptedInfo> decrypt_open_stream(File& input, std::string_view password,
                                          const PlaintextSink& sink);

// A short text (a password check value, a password sealed with another) in
// the same format, written beside `destination` and renamed over it, flushed
// to disk first. Errors: those of encrypt_open_file.
Status seal_text(std::string_view text, const std::filesystem::path& destination,
                 std::string_view password);

// The text sealed in the file at `source` (never through a link), of at most
// 64 KiB. Errors: those of decrypt_stream (a wrong password: kind
// wrong_password), "Sealed text too long".
Result<std::string> open_sealed_text(const std::filesystem::path& source,
                                     std::string_view password);

// Seals the encrypted file at `path` (never through a link) again with
// `new_password`, in one streaming pass: the same salt and nonce (a record
// that names them stays true; the key differs), the plaintext authenticated
// under `old_password` before the new file is renamed over the old one and
// flushed. A failure leaves the file as it was. Errors: those of
// decrypt_stream (kind wrong_password when `old_password` does not open it),
// "Failed to write encrypted file: ...".
Status reseal_file(const std::filesystem::path& path, std::string_view old_password,
                   std::string_view new_password);

}  // namespace kivo
