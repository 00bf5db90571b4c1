// HMAC over the streaming SHA-256, so that it needs nothing of the backend
// beyond the hash itself.
#include <array>
#include <cstdint>
#include <string_view>

#include "crypto/primitives.h"

namespace kivo {

Sha256Digest hmac_sha256(const std::array<uint8_t, 32>& key, std::string_view message) {
    constexpr size_t block = 64;
    std::array<uint8_t, block> inner_pad{};
    std::array<uint8_t, block> outer_pad{};
    for (size_t i = 0; i < block; ++i) {
        const uint8_t k = i < key.size() ? key[i] : 0;
        inner_pad[i] = k ^ 0x36;
        outer_pad[i] = k ^ 0x5c;
    }
    Sha256 inner;
    inner.update(inner_pad.data(), inner_pad.size());
    inner.update(message.data(), message.size());
    const Sha256Digest inner_digest = inner.finish();
    Sha256 outer;
    outer.update(outer_pad.data(), outer_pad.size());
    outer.update(inner_digest.data(), inner_digest.size());
    return outer.finish();
}

}  // namespace kivo
