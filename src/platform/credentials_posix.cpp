#include <libsecret/secret.h>

#include <memory>
#include <utility>

#include "platform/credentials.h"
#include "platform/text.h"

namespace kivo {

namespace {

// DONT_MATCH_NAME: lookups and deletions match on the two attributes only, so
// entries that other tools made (secret-tool store service kivo username NAME)
// count as well.
const SecretSchema k_schema = {
    "org.kivo.Password",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

struct ServiceUnref {
    void operator()(SecretService* service) const { g_object_unref(service); }
};
struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ErrorFree {
    void operator()(GError* err) const { g_error_free(err); }
};

using ServicePtr = std::unique_ptr<SecretService, ServiceUnref>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// The message of a GError as one line, without the D-Bus error name that
// GDBus puts in front of remote errors; frees the error.
std::string take_error_text(GError* raw) {
    std::unique_ptr<GError, ErrorFree> err(raw);
    if (!err) {
        return "Unknown error";
    }
    if (g_dbus_error_is_remote_error(err.get())) {
        g_dbus_error_strip_remote_error(err.get());
    }
    std::string text = err->message != nullptr ? err->message : "Unknown error";
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

// Whether a call's error means that no store could be reached: nothing
// answers on the bus (no service, a bus that went away), or the keyring is
// locked and cannot be unlocked here. A refusal of the service is anything
// else, and so is a bus that denies access.
bool unreachable_error(const GError* err) {
    if (err == nullptr) {
        return false;
    }
    if (err->domain == G_DBUS_ERROR) {
        return err->code != G_DBUS_ERROR_ACCESS_DENIED && err->code != G_DBUS_ERROR_AUTH_FAILED;
    }
    return g_error_matches(err, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
}

// Sets `failure` when the caller asked for it.
void tell(CredentialFailure* failure, CredentialFailure kind) {
    if (failure != nullptr) {
        *failure = kind;
    }
}

// D-Bus carries attributes as UTF-8 strings without NUL characters.
bool valid_attribute(const std::string& value) {
    return is_valid_utf8(value) && value.find('\0') == std::string::npos;
}

Result<TablePtr> entry_attributes(const std::string& service, const std::string& user) {
    if (!valid_attribute(service)) {
        return error("Value of 'service' is not valid text");
    }
    if (!valid_attribute(user)) {
        return error("Value of 'username' is not valid text");
    }
    return TablePtr(secret_attributes_build(&k_schema, "service", service.c_str(), "username",
                                            user.c_str(), nullptr));
}

// The Secret Service with an open session. Without a session bus or without a
// service on it, this fails instead of leaving the later calls to fail; any
// failure here is a store that cannot be reached.
Result<ServicePtr> connect(CredentialFailure* failure) {
    GError* err = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
    if (service == nullptr) {
        tell(failure, CredentialFailure::Unreachable);
        return error(take_error_text(err));
    }
    if (err != nullptr) {
        g_error_free(err);
    }
    return ServicePtr(service);
}

// The entry's attributes and a connection to the Secret Service: what every
// operation on an entry needs first.
struct Entry {
    TablePtr attributes;
    ServicePtr service;
};

Result<Entry> open_entry(const std::string& service, const std::string& user,
                         CredentialFailure* failure = nullptr) {
    auto attributes = entry_attributes(service, user);
    if (!attributes) {
        tell(failure, CredentialFailure::Refused);
        return std::move(attributes).take_error();
    }
    auto connection = connect(failure);
    KIVO_TRY(connection);
    return Entry{std::move(attributes.value()), std::move(connection.value())};
}

}  // namespace

Status check_credential_entry(const std::string& service, const std::string& user,
                              CredentialFailure* failure) {
    auto entry = open_entry(service, user, failure);
    KIVO_TRY(entry);
    return {};
}

Status write_credential(const std::string& service, const std::string& user,
                        const std::string& secret, CredentialFailure* failure) {
    auto entry = open_entry(service, user, failure);
    KIVO_TRY(entry);
    ValuePtr value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    std::string label = user + "." + service;
    GError* err = nullptr;
    // An item with the same attributes in the collection is replaced.
    if (!secret_service_store_sync(entry->service.get(), &k_schema, entry->attributes.get(),
                                   SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                   &err)) {
        tell(failure,
             unreachable_error(err) ? CredentialFailure::Unreachable : CredentialFailure::Refused);
        return error(take_error_text(err));
    }
    return {};
}

Result<std::optional<std::string>> read_credential(const std::string& service,
                                                   const std::string& user) {
    auto entry = open_entry(service, user);
    KIVO_TRY(entry);
    GError* err = nullptr;
    ValuePtr value(secret_service_lookup_sync(entry->service.get(), &k_schema,
                                              entry->attributes.get(), nullptr, &err));
    if (err != nullptr) {
        return error(take_error_text(err));
    }
    if (!value) {
        return std::optional<std::string>();
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string secret(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
    if (!is_valid_utf8(secret)) {
        return error("The stored secret is not valid UTF-8 text");
    }
    return std::optional<std::string>(std::move(secret));
}

Status delete_credential(const std::string& service, const std::string& user) {
    auto entry = open_entry(service, user);
    KIVO_TRY(entry);
    GError* err = nullptr;
    // FALSE without an error means that nothing matched.
    secret_service_clear_sync(entry->service.get(), &k_schema, entry->attributes.get(), nullptr,
                              &err);
    if (err != nullptr) {
        return error(take_error_text(err));
    }
    return {};
}

}  // namespace kivo
