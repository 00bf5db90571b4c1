#include "crypto/password_store.h"

#include <cstddef>

#include "platform/credentials.h"
#include "platform/text.h"

namespace kivo {

namespace {

constexpr const char* k_service = "kivo";

// The Windows Credential Manager keeps at most 2560 bytes of secret; the same
// limit holds everywhere so that a password stored on one platform fits on all.
constexpr size_t k_max_utf16_units = 1280;

// The length of UTF-8 text in UTF-16 code units, as the credential store
// holds it: a character outside the Basic Multilingual Plane takes a surrogate
// pair, and an invalid sequence counts as the U+FFFD the conversion makes of it.
size_t utf16_length(const std::string& text) {
    return utf8_to_utf16(text).size();
}

}  // namespace

Status store_password(const std::string& repository_name, const std::string& password,
                      CredentialFailure* failure) {
    if (Status entry = check_credential_entry(k_service, repository_name, failure); !entry) {
        return error("Keyring init failed: " + entry.error());
    }
    if (utf16_length(password) > k_max_utf16_units) {
        if (failure != nullptr) {
            *failure = CredentialFailure::Refused;
        }
        return error(
            "Keyring save failed: Value of 'password encoded as UTF-16' is longer than the "
            "platform limit of " +
            std::to_string(k_max_utf16_units * 2) + " chars");
    }
    if (Status written = write_credential(k_service, repository_name, password, failure);
        !written) {
        return error("Keyring save failed: " + written.error());
    }
    return {};
}

std::optional<std::string> load_password(const std::string& repository_name) {
    auto secret = read_credential(k_service, repository_name);
    if (!secret) {
        return std::nullopt;
    }
    return std::move(secret).value();
}

void delete_password(const std::string& repository_name) {
    (void)delete_credential(k_service, repository_name);
}

}  // namespace kivo
