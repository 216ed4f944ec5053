/*
 * Stores, reads and deletes secrets through libsecret's blocking calls. Each operation first
 * checks that the session bus can be reached, then turns the name into an attribute table and
 * makes its libsecret call. GLib errors are sorted into unavailable or failed, and reading also
 * searches for a locked item, so that a locked secret isn't mistaken for a missing one. Smart
 * pointers free the GLib objects on every return path.
 */
#include "platform/keyring_libsecret.hpp"

#include "platform/keyring_entry.hpp"

#include <libsecret/secret.h>
#include <memory>

namespace hoardline {
namespace {

// Built once on first use and kept for the life of the program, so the returned pointer stays
// valid; C++ makes this initialisation thread-safe.
const SecretSchema* keyring_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = KEYRING_SCHEMA.data();
        // With no flags set, libsecret matches the schema name as well as the attributes.
        s.flags = SECRET_SCHEMA_NONE;
        // Both views are of string literals, so their text ends in a zero.
        // NOLINTBEGIN(bugprone-suspicious-stringview-data-usage)
        s.attributes[0] = {KEYRING_SERVICE_ATTRIBUTE.data(), SECRET_SCHEMA_ATTRIBUTE_STRING};
        // The remaining slots stay zeroed by the initialiser, and the first one without a name
        // ends the attribute list.
        s.attributes[1] = {KEYRING_ACCOUNT_ATTRIBUTE.data(), SECRET_SCHEMA_ATTRIBUTE_STRING};
        // NOLINTEND(bugprone-suspicious-stringview-data-usage)
        return s;
    }();
    return &schema;
}

// unique_ptr skips its deleter for a null pointer, so these three never receive one.
struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct SecretValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// The table borrows the entry's strings; the entry outlives every call that uses it.
AttributesPtr attribute_table(const KeyringEntry& entry) {
    // Created without destroy functions, so freeing the table leaves the borrowed strings alone.
    // The casts below only satisfy GLib's untyped pointers.
    AttributesPtr table(g_hash_table_new(g_str_hash, g_str_equal));
    for (const auto& [key, value] : entry.attributes) {
        g_hash_table_insert(table.get(), const_cast<char*>(key.c_str()), const_cast<char*>(value.c_str()));
    }
    return table;
}

// No session bus, or nobody owns (or can be started for) the Secret Service name.
bool is_unavailable(const GError* error) {
    // Error codes have meaning only within their domain; the same number from another domain would
    // be a different error.
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
            return true;
        default:
            return false;
        }
    }
    return false;
}

SecretStoreError unavailable(const GError* error) {
    return {SecretStoreFailure::Unavailable, Error(error->message).context(std::string(texts::KEYRING_UNAVAILABLE))};
}

// The caller's text is used only for errors that don't mean an unreachable service. The error must
// not be null, since its message is read.
SecretStoreError classify(const GError* error, const char* failed_text) {
    if (is_unavailable(error)) {
        return unavailable(error);
    }
    return {SecretStoreFailure::Failed, Error(error->message).context(failed_text)};
}

// A session bus that cannot be reached at all is reported before any keyring call is tried.
std::optional<SecretStoreError> check_session_bus() {
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    if (bus == nullptr) {
        ErrorPtr error(raw);
        return unavailable(error.get());
    }
    // Drops only this function's reference; the session connection is shared within the process.
    g_object_unref(bus);
    return std::nullopt;
}

// The lookup passes over an item whose keyring stays locked as if it were absent; a search that does not
// unlock still sees it.
bool has_locked_item(GHashTable* attributes) {
    GError* raw = nullptr;
    // Asks for all matches, because by default a search returns just one. Neither unlocking nor
    // loading of secrets is requested.
    GList* found = secret_password_searchv_sync(keyring_schema(), attributes, SECRET_SEARCH_ALL, nullptr, &raw);
    // A failed search reads as not locked, so the caller falls back to the result it already has.
    if (raw != nullptr) {
        g_error_free(raw);
        return false;
    }
    bool locked = false;
    for (GList* it = found; it != nullptr; it = it->next) {
        // The type is checked before the cast, since the list is untyped and the lock state is
        // read from a SecretItem.
        if (SECRET_IS_ITEM(it->data) && secret_item_get_locked(SECRET_ITEM(it->data))) {
            locked = true;
        }
    }
    // Releases both the list and the reference held on each element; an empty result is a null
    // list, which is fine here.
    g_list_free_full(found, g_object_unref);
    return locked;
}

SecretStoreError locked_entry() {
    return {SecretStoreFailure::Locked, Error(std::string(texts::KEYRING_LOCKED))};
}

} // namespace

SecretResult<std::optional<std::string>> SystemKeyring::get(const SecretName& name) {
    if (auto error = check_session_bus()) {
        return std::unexpected(std::move(*error));
    }
    KeyringEntry entry = keyring_entry(name);
    AttributesPtr attributes = attribute_table(entry);
    GError* raw = nullptr;
    // The binary variant returns the secret with its length, so zero bytes inside it survive.
    ValuePtr value(secret_password_lookupv_binary_sync(keyring_schema(), attributes.get(), nullptr, &raw));
    if (raw != nullptr) {
        ErrorPtr error(raw);
        // Unavailability is tested first: without a service, a second search could tell nothing
        // about locks.
        if (!is_unavailable(error.get()) && has_locked_item(attributes.get())) {
            return std::unexpected(locked_entry());
        }
        return std::unexpected(classify(error.get(), "Failed to read from the system keyring"));
    }
    // No value and no error means that nothing could be read: either no item matches, or one does
    // but stayed locked.
    if (!value) {
        if (has_locked_item(attributes.get())) {
            return std::unexpected(locked_entry());
        }
        return std::optional<std::string>();
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The bytes belong to the secret value, so they are copied out before it is released on
    // return.
    return std::optional<std::string>(std::string(bytes, length));
}

SecretResult<> SystemKeyring::set(const SecretName& name, std::string_view secret) {
    if (auto error = check_session_bus()) {
        return std::unexpected(std::move(*error));
    }
    KeyringEntry entry = keyring_entry(name);
    AttributesPtr attributes = attribute_table(entry);
    // The length is passed explicitly, so the view needs no terminating zero. libsecret makes its
    // own copy.
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* raw = nullptr;
    // An item with the same attributes in the default collection is replaced, not duplicated.
    gboolean stored = secret_password_storev_binary_sync(keyring_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                         entry.label.c_str(), value.get(), nullptr, &raw);
    if (!stored) {
        ErrorPtr error(raw);
        // Guards the classification below, which reads the error's fields and so can't take a null
        // one.
        if (!error) {
            return std::unexpected(
                SecretStoreError{SecretStoreFailure::Failed, Error("Failed to write to the system keyring")});
        }
        return std::unexpected(classify(error.get(), "Failed to write to the system keyring"));
    }
    return {};
}

SecretResult<bool> SystemKeyring::remove(const SecretName& name) {
    if (auto error = check_session_bus()) {
        return std::unexpected(std::move(*error));
    }
    KeyringEntry entry = keyring_entry(name);
    AttributesPtr attributes = attribute_table(entry);
    GError* raw = nullptr;
    gboolean removed = secret_password_clearv_sync(keyring_schema(), attributes.get(), nullptr, &raw);
    // FALSE alone is ambiguous: it comes back both on failure and when nothing matched. Only a set
    // error means failure.
    if (raw != nullptr) {
        ErrorPtr error(raw);
        return std::unexpected(classify(error.get(), "Failed to delete from the system keyring"));
    }
    return removed != FALSE;
}

} // namespace hoardline
