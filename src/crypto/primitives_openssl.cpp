// The primitives over OpenSSL: SHA-256, AES-256-GCM, random bytes and wiping.
// OpenSSL is thread-safe once initialised.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdlib>

#include "crypto/primitives.h"

namespace kivo {

namespace {

// The oldest error OpenSSL queued on this thread, and the queue emptied.
std::string take_openssl_error(std::string_view fallback) {
    // ERR_get_error takes the oldest entry off the queue. The clear drops the rest, so a later
    // failure on this thread does not report leftovers of this one.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return std::string(fallback);
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Gives cipher failures one text and drops OpenSSL's detail. The queue is still emptied, or
// take_openssl_error could later report a stale cipher error.
Error cipher_error() {
    ERR_clear_error();
    return error(std::string(k_cipher_error));
}

// OpenSSL counts in int; larger inputs go in slices.
constexpr size_t k_max_slice = INT_MAX / 2;

}  // namespace

// --- SHA-256 ---

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {
    m_state->context = EVP_MD_CTX_new();
    // Only an exhausted memory makes these fail; there is no sensible way on.
    if (m_state->context == nullptr ||
        EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr) != 1) {
        std::abort();
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(m_state->context);
}

void Sha256::update(const void* data, size_t size) {
    // An empty update never reaches OpenSSL, so data may be null when size is 0.
    if (size > 0 && EVP_DigestUpdate(m_state->context, data, size) != 1) {
        std::abort();
    }
}

// Ends the message and starts a new one on the same context, so the object can hash again with
// nothing carried over.
Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_state->context, digest.data(), &length) != 1 ||
        length != digest.size() ||
        EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr) != 1) {
        std::abort();
    }
    return digest;
}

Sha256Digest sha256(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.finish();
}

// Writes two lowercase digits per byte, high half first: 0x3f gives "3f", as 0x3f >> 4 is 3 and
// 0x3f & 0x0f is 15. A size of 0 gives an empty text.
std::string to_hex(const uint8_t* data, size_t size) {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string text(size * 2, '0');
    for (size_t i = 0; i < size; ++i) {
        text[2 * i] = k_digits[data[i] >> 4];
        text[2 * i + 1] = k_digits[data[i] & 0x0f];
    }
    return text;
}

// --- Random bytes ---

Status random_bytes(uint8_t* data, size_t size) {
    while (size > 0) {
        size_t slice = size < k_max_slice ? size : k_max_slice;
        if (RAND_bytes(data, static_cast<int>(slice)) != 1) {
            // Slices filled before the failure stay in the buffer, so the caller must not use it
            // after an error.
            return error(take_openssl_error("random generator failure"));
        }
        data += slice;
        size -= slice;
    }
    return {};
}

// --- AES-256-GCM ---

namespace {

// Starts a GCM context; null when OpenSSL refused.
EVP_CIPHER_CTX* start_gcm(bool encrypt, const AesKey& key, const GcmNonce& nonce) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (context == nullptr) {
        return nullptr;
    }
    int enc = encrypt ? 1 : 0;
    // The order matters: first the cipher, then its nonce length, then key and nonce, because the
    // nonce is read at the length set by then.
    bool ok = EVP_CipherInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) == 1 &&
              EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                                  nullptr) == 1 &&
              EVP_CipherInit_ex(context, nullptr, nullptr, key.data(), nonce.data(), enc) == 1;
    if (!ok) {
        EVP_CIPHER_CTX_free(context);
        ERR_clear_error();
        return nullptr;
    }
    return context;
}

// A null context is a start_gcm failure carried over from a constructor, which has no Status to
// return. Size 0 succeeds without touching the buffers. After an error, out may already hold
// earlier slices.
Status gcm_update(EVP_CIPHER_CTX* context, const uint8_t* in, size_t size, uint8_t* out) {
    if (context == nullptr) {
        return cipher_error();
    }
    while (size > 0) {
        size_t slice = size < k_max_slice ? size : k_max_slice;
        int written = 0;
        if (EVP_CipherUpdate(context, out, &written, in, static_cast<int>(slice)) != 1 ||
            written != static_cast<int>(slice)) {
            return cipher_error();
        }
        in += slice;
        out += slice;
        size -= slice;
    }
    return {};
}

}  // namespace

struct AesGcmEncryptor::State {
    EVP_CIPHER_CTX* context = nullptr;
    uint64_t fed = 0;
};

AesGcmEncryptor::AesGcmEncryptor(const AesKey& key, const GcmNonce& nonce)
    : m_state(std::make_unique<State>()) {
    m_state->context = start_gcm(true, key, nonce);
}

AesGcmEncryptor::~AesGcmEncryptor() {
    EVP_CIPHER_CTX_free(m_state->context);
}

Status AesGcmEncryptor::update(const uint8_t* in, size_t size, uint8_t* out) {
    // Compared by subtraction because fed + size could wrap; fed never passes the limit, so the
    // difference cannot. With 10 bytes left, 10 are accepted and 11 fail before anything is
    // encrypted.
    if (size > k_gcm_max_plaintext - m_state->fed) {
        return cipher_error();
    }
    m_state->fed += size;
    return gcm_update(m_state->context, in, size, out);
}

Result<GcmTag> AesGcmEncryptor::finish() {
    if (m_state->context == nullptr) {
        return cipher_error();
    }
    // GCM has no padding, so the final call writes nothing here. The tag is complete only after
    // that call, so it is fetched second.
    uint8_t rest[16];
    int written = 0;
    GcmTag tag{};
    if (EVP_EncryptFinal_ex(m_state->context, rest, &written) != 1 || written != 0 ||
        EVP_CIPHER_CTX_ctrl(m_state->context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()),
                            tag.data()) != 1) {
        return cipher_error();
    }
    return tag;
}

struct AesGcmDecryptor::State {
    EVP_CIPHER_CTX* context = nullptr;
};

AesGcmDecryptor::AesGcmDecryptor(const AesKey& key, const GcmNonce& nonce)
    : m_state(std::make_unique<State>()) {
    m_state->context = start_gcm(false, key, nonce);
}

AesGcmDecryptor::~AesGcmDecryptor() {
    EVP_CIPHER_CTX_free(m_state->context);
}

// The plaintext written to out is not yet authenticated: it may be relied on only once finish has
// accepted the tag.
Status AesGcmDecryptor::update(const uint8_t* in, size_t size, uint8_t* out) {
    return gcm_update(m_state->context, in, size, out);
}

Status AesGcmDecryptor::finish(const GcmTag& tag) {
    if (m_state->context == nullptr) {
        return cipher_error();
    }
    // OpenSSL takes the expected tag as a writable buffer.
    GcmTag expected = tag;
    uint8_t rest[16];
    int written = 0;
    // The tag must be set before the final call, which compares it with the one computed from the
    // ciphertext. A wrong key, a wrong nonce or an altered byte ends in the same error.
    if (EVP_CIPHER_CTX_ctrl(m_state->context, EVP_CTRL_GCM_SET_TAG,
                            static_cast<int>(expected.size()), expected.data()) != 1 ||
        EVP_DecryptFinal_ex(m_state->context, rest, &written) != 1 || written != 0) {
        return cipher_error();
    }
    return {};
}

void wipe(void* data, size_t size) {
    // A compiler may remove a plain memset of memory that is not read again; OPENSSL_cleanse is
    // made to stay.
    OPENSSL_cleanse(data, size);
}

}  // namespace kivo
