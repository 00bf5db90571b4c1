/*
 * Encrypts the source file again under the given password and counts how many bytes match what an
 * archived copy still holds. reseal_against_copy gathers up to two pairs of salt and nonce, the
 * copy's and the record's, and runs reseal_with for each until one agrees. That call streams the
 * source through hash and cipher while compare_next reads the copy in step. The counts become a
 * verdict only once the finished hash equals the record's; until then a mismatch could just as
 * well come from a changed source.
 */
#include "archive/password_reseal.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/confined_copies.h"
#include "crypto/encrypted_file.h"
#include "crypto/primitives.h"
#include "platform/file.h"

namespace kivo {

namespace {

constexpr size_t k_header_size = k_encrypted_file_overhead - sizeof(GcmTag);
constexpr size_t k_block_size = 64 * 1024;
// Fewer equal bytes than this say nothing: a wrong key matches a byte in 256.
constexpr uint64_t k_least_compared = 16;

std::optional<int> hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return std::nullopt;
}

// Two digits make a byte: '3' and 'a' give 3 * 16 + 10 = 58. An absent text, a length other than 2
// * N or a digit outside 0-9 and a-f, capitals included, gives none, and the caller then does
// without the record's pair.
template <size_t N>
std::optional<std::array<uint8_t, N>> bytes_from_hex(const std::optional<std::string>& hex) {
    if (!hex || hex->size() != 2 * N) {
        return std::nullopt;
    }
    std::array<uint8_t, N> bytes{};
    for (size_t i = 0; i < N; ++i) {
        std::optional<int> high = hex_value((*hex)[2 * i]);
        std::optional<int> low = hex_value((*hex)[2 * i + 1]);
        if (!high || !low) {
            return std::nullopt;
        }
        bytes[i] = static_cast<uint8_t>(*high * 16 + *low);
    }
    return bytes;
}

// Counts the bytes of `sealed` equal to the copy's next ones, as far as the
// copy goes; false when the copy cannot be read.
bool compare_next(File& copy, const uint8_t* sealed, size_t size, std::vector<uint8_t>& buffer,
                  uint64_t& compared, uint64_t& equal) {
    // A copy that was cut short gives fewer bytes than asked for and still counts as read; only
    // bytes it really has enter `compared`. `size` must not exceed the buffer, which holds one
    // block.
    Result<size_t> count = copy.read_fully(buffer.data(), size);
    if (!count) {
        return false;
    }
    for (size_t i = 0; i < *count; ++i) {
        equal += sealed[i] == buffer[i] ? 1 : 0;
    }
    compared += *count;
    return true;
}

// The comparison for one salt and nonce.
Reseal reseal_with(const FileRecord& record, const std::filesystem::path& source,
                   const ArchiveLayout& layout, const std::filesystem::path& copy,
                   const std::string& password, const Salt& salt, const GcmNonce& nonce) {
    Result<File> plain = File::open_read(source, LinkPolicy::refuse);
    Result<File> sealed = open_copy(layout, copy);
    if (!plain || !sealed) {
        return Reseal::unknown;
    }
    std::vector<uint8_t> copy_bytes(k_block_size);
    // Reading the header also moves the copy to its first ciphertext byte, which must line up with
    // the first block sealed below.
    if (Result<size_t> header = sealed->read_fully(copy_bytes.data(), k_header_size);
        !header || *header != k_header_size) {
        return Reseal::unknown;
    }
    Result<AesKey> key = derive_key(password, salt);
    if (!key) {
        return Reseal::unknown;
    }
    AesGcmEncryptor cipher(*key, nonce);
    wipe(key->data(), key->size());
    Sha256 hash;
    std::vector<uint8_t> block(k_block_size);
    uint64_t compared = 0;
    uint64_t equal = 0;
    bool readable = true;
    for (;;) {
        Result<size_t> count = plain->read(block.data(), block.size());
        if (!count) {
            readable = false;
            break;
        }
        if (*count == 0) {
            break;
        }
        // Hashed before the cipher overwrites the block in place, since the record's hash is
        // compared with that of the plain bytes.
        hash.update(block.data(), *count);
        if (!cipher.update(block.data(), *count, block.data()) ||
            !compare_next(*sealed, block.data(), *count, copy_bytes, compared, equal)) {
            readable = false;
            break;
        }
    }
    wipe(block.data(), block.size());
    Result<GcmTag> tag = readable ? cipher.finish() : Result<GcmTag>(error("unread"));
    // The tag comes after the ciphertext, so it is compared last; for an empty source it is all
    // there is to compare.
    if (!tag || !compare_next(*sealed, tag->data(), tag->size(), copy_bytes, compared, equal)) {
        return Reseal::unknown;
    }
    // Only the bytes the record names tell anything about its copy.
    if (to_hex(hash.finish()) != record.sha256_hash || compared < k_least_compared) {
        return Reseal::unknown;
    }
    // Of 16 bytes compared, 9 equal ones agree and 8 do not.
    return 2 * equal > compared ? Reseal::agrees : Reseal::disagrees;
}

}  // namespace

Reseal reseal_against_copy(const FileRecord& record, const std::filesystem::path& source,
                           const ArchiveLayout& layout, const std::filesystem::path& copy,
                           const std::string& password) {
    // The copy's own salt and nonce, unless damaged; the record's, unless the
    // copy was made again since (a stopped run's, of the same content).
    std::vector<std::pair<Salt, GcmNonce>> sealings;
    if (Result<File> sealed = open_copy(layout, copy)) {
        std::array<uint8_t, k_header_size> header{};
        Result<size_t> count = sealed->read_fully(header.data(), header.size());
        if (count && *count == header.size()) {
            Salt salt{};
            GcmNonce nonce{};
            std::copy_n(header.begin() + 4, salt.size(), salt.begin());
            std::copy_n(header.begin() + 4 + salt.size(), nonce.size(), nonce.begin());
            sealings.emplace_back(salt, nonce);
        }
    }
    const std::optional<Salt> salt = bytes_from_hex<16>(record.salt);
    const std::optional<GcmNonce> nonce = bytes_from_hex<12>(record.iv);
    // The same pair twice would cost another key derivation and another pass over the source for
    // the same answer.
    if (salt && nonce && (sealings.empty() || sealings.front() != std::pair(*salt, *nonce))) {
        sealings.emplace_back(*salt, *nonce);
    }
    // One agreement settles it. A disagreement outweighs unknown but does not end the loop: a
    // damaged header can yield a wrong salt, and the record's pair may still agree. Without any
    // pair the answer stays unknown.
    Reseal told = Reseal::unknown;
    for (const auto& [each_salt, each_nonce] : sealings) {
        const Reseal once =
            reseal_with(record, source, layout, copy, password, each_salt, each_nonce);
        if (once == Reseal::agrees) {
            return once;
        }
        if (once == Reseal::disagrees) {
            told = once;
        }
    }
    return told;
}

}  // namespace kivo
