/*
 * Keeps secrets as generic credentials in the Windows Credential Manager. Writing, reading and
 * deleting first turn the service and user into an Entry, whose target name is the key all three
 * use. A secret is converted from UTF-8 to UTF-16 on the way in and back on the way out, and
 * malformed text is refused in both directions. For reads and deletes a missing entry is an
 * ordinary result, not an error.
 */
#include <windows.h>
// wincred.h needs the types of windows.h.
#include <wincred.h>

#include <utility>

#include "platform/credentials.h"
#include "platform/os_error.h"

namespace kivo {

namespace {

// The Credential Manager keeps up to 5 * 512 bytes of secret. MinGW's wincred.h
// gives CRED_MAX_CREDENTIAL_BLOB_SIZE as 512, so the number is our own.
constexpr size_t k_max_secret_bytes = 2560;

std::string limit_text(const char* attribute, size_t limit) {
    return std::string("Value of '") + attribute + "' is longer than the platform limit of " +
           std::to_string(limit) + " chars";
}

// Converts in two calls, the first to measure and the second to fill. Empty text returns early
// because MultiByteToWideChar rejects a length of zero. The error names the attribute but never
// quotes its text, which may be the secret.
Result<std::wstring> to_wide(const std::string& text, const char* attribute) {
    if (text.empty()) {
        return std::wstring();
    }
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
    if (units <= 0) {
        return error(std::string("Value of '") + attribute + "' is not valid text");
    }
    // The length was passed explicitly, so `units` counts no terminator and the string gets
    // exactly the converted text.
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), units);
    return wide;
}

// UTF-16 to UTF-8; an unpaired surrogate makes it fail.
Result<std::string> to_utf8(const wchar_t* wide, size_t length) {
    if (length == 0) {
        return std::string();
    }
    int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, static_cast<int>(length),
                                    nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return error("The stored secret is not valid UTF-16 text");
    }
    std::string text(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, static_cast<int>(length), text.data(),
                        bytes, nullptr, nullptr);
    return text;
}

// Owns the wide strings that write_credential's CREDENTIALW points into.
struct Entry {
    std::wstring target;  // "{user}.{service}"
    std::wstring user;
};

Result<Entry> make_entry(const std::string& service, const std::string& user) {
    auto wide_service = to_wide(service, "service");
    KIVO_TRY(wide_service);
    auto wide_user = to_wide(user, "user");
    KIVO_TRY(wide_user);
    // User "ann" and service "kivo" give the target "ann.kivo".
    Entry entry{*wide_user + L"." + *wide_service, *wide_user};
    // Sizes are in UTF-16 units, so a character outside the basic plane counts as two. The user is
    // checked first, so an overlong one is reported as such and not as a long target.
    if (entry.user.size() > CRED_MAX_USERNAME_LENGTH) {
        return error(limit_text("user", CRED_MAX_USERNAME_LENGTH));
    }
    if (entry.target.size() > CRED_MAX_GENERIC_TARGET_NAME_LENGTH) {
        return error(limit_text("target", CRED_MAX_GENERIC_TARGET_NAME_LENGTH));
    }
    return entry;
}

// Sets `failure` when the caller asked for it.
void tell(CredentialFailure* failure, CredentialFailure kind) {
    if (failure != nullptr) {
        *failure = kind;
    }
}

}  // namespace

// Checks only the conversion and the lengths; the Credential Manager is not called, so Unreachable
// is never reported here.
Status check_credential_entry(const std::string& service, const std::string& user,
                              CredentialFailure* failure) {
    auto entry = make_entry(service, user);
    if (!entry) {
        tell(failure, CredentialFailure::Refused);
        return std::move(entry).take_error();
    }
    return {};
}

Status write_credential(const std::string& service, const std::string& user,
                        const std::string& secret, CredentialFailure* failure) {
    // Set up front so that every early return below already carries it. It also stays set after a
    // successful write, so it means something only when the Status is an error.
    tell(failure, CredentialFailure::Refused);
    auto entry = make_entry(service, user);
    KIVO_TRY(entry);
    auto blob = to_wide(secret, "secret");
    KIVO_TRY(blob);
    // 1280 units make 2560 bytes and still fit; 1281 make 2562 and are refused, with the limit
    // given as 1280 chars.
    size_t blob_bytes = blob->size() * sizeof(wchar_t);
    if (blob_bytes > k_max_secret_bytes) {
        return error(limit_text("secret encoded as UTF-16", k_max_secret_bytes / sizeof(wchar_t)));
    }
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    // The structure only borrows these pointers: `entry` and `blob` must stay alive and unchanged
    // until CredWriteW returns.
    credential.TargetName = entry->target.data();
    credential.UserName = entry->user.data();
    // wchar_t is UTF-16LE on Windows, so the bytes are the wanted encoding.
    credential.CredentialBlobSize = static_cast<DWORD>(blob_bytes);
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob->data());
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    // Replaces a credential that has the same target and type.
    BOOL written = CredWriteW(&credential, 0);
    // Taken at once, before another call can overwrite the thread's last error.
    DWORD code = GetLastError();
    // Runs on success and failure alike. It clears only the UTF-16 copy; the caller's `secret` is
    // untouched.
    SecureZeroMemory(blob->data(), blob_bytes);
    if (!written) {
        // A logon without a profile (a service, a network logon) has no
        // Credential Manager to keep the entry in.
        if (code == ERROR_NO_SUCH_LOGON_SESSION) {
            tell(failure, CredentialFailure::Unreachable);
        }
        return error(os_error_text(static_cast<int>(code)));
    }
    return {};
}

Result<std::optional<std::string>> read_credential(const std::string& service,
                                                   const std::string& user) {
    auto entry = make_entry(service, user);
    KIVO_TRY(entry);
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(entry->target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        DWORD code = GetLastError();
        if (code == ERROR_NOT_FOUND) {
            return std::optional<std::string>();
        }
        return error(os_error_text(static_cast<int>(code)));
    }
    // Starts as the error, which stays in place when the blob has an odd number of bytes and so
    // cannot be whole UTF-16 units. An empty blob yields an empty string, which differs from the
    // empty optional of a missing entry.
    Result<std::string> text = error("The stored secret is not valid UTF-16 text");
    if (credential->CredentialBlobSize % sizeof(wchar_t) == 0) {
        text = to_utf8(reinterpret_cast<const wchar_t*>(credential->CredentialBlob),
                       credential->CredentialBlobSize / sizeof(wchar_t));
    }
    // Wiped after the conversion and before the memory is given back. KIVO_TRY comes last because
    // its early return would otherwise skip both the wipe and CredFree.
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    KIVO_TRY(text);
    return std::optional<std::string>(std::move(text).value());
}

Status delete_credential(const std::string& service, const std::string& user) {
    auto entry = make_entry(service, user);
    KIVO_TRY(entry);
    if (!CredDeleteW(entry->target.c_str(), CRED_TYPE_GENERIC, 0)) {
        DWORD code = GetLastError();
        // Deleting an entry that is not there counts as success.
        if (code != ERROR_NOT_FOUND) {
            return error(os_error_text(static_cast<int>(code)));
        }
    }
    return {};
}

}  // namespace kivo
