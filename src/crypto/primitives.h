// The cryptographic primitives the program needs, behind one small interface:
// SHA-256, AES-256-GCM (streaming), secure random bytes and Argon2id. This build
// uses OpenSSL and libsodium; another platform can put its own primitives here.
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

// Lowercase hex, two digits per byte.
std::string to_hex(const uint8_t* data, size_t size);
template <size_t N>
std::string to_hex(const std::array<uint8_t, N>& bytes) {
    return to_hex(bytes.data(), N);
}

}  // namespace kivo
