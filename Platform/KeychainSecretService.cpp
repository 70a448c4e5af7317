// The Secret Service backend of Keychain: items of the schema "com.zorv.remote.GenericPassword" in
// the default collection. The attributes service, account, keychain and access-group are written on
// every item and passed on every look-up (an empty access group included), and look-ups are limited
// to this schema, so a look-up matches exactly one item of ours and never an item of another program.

#include <memory>
#include <mutex>

#include <libsecret/secret.h>

#include "Platform/Encoding.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/Logger.hpp"

namespace zorv {
namespace {

const SecretSchema kSchema = {
    "com.zorv.remote.GenericPassword",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"keychain", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"access-group", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"accessible", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

struct HashTableFree {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueFree {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ItemListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueFree>;
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

// Owns the GError a call may set.
class ErrorSlot {
public:
    ~ErrorSlot() {
        if (error_ != nullptr) g_error_free(error_);
    }
    GError** out() { return &error_; }
    explicit operator bool() const { return error_ != nullptr; }
    const GError* get() const { return error_; }

private:
    GError* error_ = nullptr;
};

HashTablePtr keyAttributes(const KeychainQuery& q) {
    HashTablePtr t(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    auto put = [&](const char* name, const std::string& value) {
        g_hash_table_insert(t.get(), g_strdup(name), g_strdup(value.c_str()));
    };
    put("service", q.service);
    put("account", q.account);
    put("keychain", q.dataProtection ? "data-protection" : "file");
    put("access-group", q.effectiveAccessGroup());
    return t;
}

ValuePtr makeValue(const SecretBytes& data) {
    const char* type = isValidUtf8(data.view()) ? "text/plain" : "application/octet-stream";
    static const char kEmpty[1] = {0};
    const char* bytes = data.empty() ? kEmpty : reinterpret_cast<const char*>(data.data());
    return ValuePtr(secret_value_new(bytes, static_cast<gssize>(data.size()), type));
}

class SecretServiceKeychain final : public Keychain {
public:
    KeychainRead copy(const KeychainQuery& query) override {
        KeychainRead r;
        if (query.service.empty()) {
            r.status = KeychainStatus::badParameter;
            return r;
        }
        auto attrs = keyAttributes(query);
        ErrorSlot error;
        ValuePtr value(secret_password_lookupv_binary_sync(&kSchema, attrs.get(), nullptr, error.out()));
        if (error) {
            r.status = statusOf(error.get(), "copy");
            return r;
        }
        if (!value) {
            r.status = KeychainStatus::itemNotFound;
            return r;
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        r.status = KeychainStatus::success;
        r.data = SecretBytes(std::string_view(bytes == nullptr ? "" : bytes, bytes == nullptr ? 0 : length));
        return r;
    }

    KeychainStatusCode add(const KeychainQuery& query, const SecretBytes& data,
                           KeychainAccessibility accessibility) override {
        if (query.service.empty()) return KeychainStatus::badParameter;
        // The existence check and the store must not interleave with another add of this process.
        std::lock_guard lock(writeMutex_);
        auto attrs = keyAttributes(query);
        ErrorSlot searchError;
        ItemListPtr found(secret_service_search_sync(nullptr, &kSchema, attrs.get(), SECRET_SEARCH_ALL, nullptr,
                                                     searchError.out()));
        if (searchError) return statusOf(searchError.get(), "add");
        if (found) return KeychainStatus::duplicateItem;
        g_hash_table_insert(attrs.get(), g_strdup("accessible"),
                            g_strdup(std::string(keychainAccessibilityName(accessibility)).c_str()));
        auto value = makeValue(data);
        const std::string label = "Zorv: " + query.service;
        ErrorSlot error;
        secret_password_storev_binary_sync(&kSchema, attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                           value.get(), nullptr, error.out());
        if (error) return statusOf(error.get(), "add");
        return KeychainStatus::success;
    }

    KeychainStatusCode update(const KeychainQuery& query, const SecretBytes& data) override {
        if (query.service.empty()) return KeychainStatus::badParameter;
        std::lock_guard lock(writeMutex_);
        auto attrs = keyAttributes(query);
        ErrorSlot searchError;
        ItemListPtr found(secret_service_search_sync(nullptr, &kSchema, attrs.get(),
                                                     static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL |
                                                                                    SECRET_SEARCH_UNLOCK),
                                                     nullptr, searchError.out()));
        if (searchError) return statusOf(searchError.get(), "update");
        if (!found) return KeychainStatus::itemNotFound;
        auto value = makeValue(data);
        for (GList* l = found.get(); l != nullptr; l = l->next) {
            ErrorSlot error;
            secret_item_set_secret_sync(SECRET_ITEM(l->data), value.get(), nullptr, error.out());
            if (error) return statusOf(error.get(), "update");
        }
        return KeychainStatus::success;
    }

    KeychainStatusCode remove(const KeychainQuery& query) override {
        if (query.service.empty()) return KeychainStatus::badParameter;
        auto attrs = keyAttributes(query);
        ErrorSlot error;
        gboolean removed = secret_password_clearv_sync(&kSchema, attrs.get(), nullptr, error.out());
        if (error) return statusOf(error.get(), "remove");
        return removed ? KeychainStatus::success : KeychainStatus::itemNotFound;
    }

private:
    static KeychainStatusCode statusOf(const GError* e, const char* operation) {
        KeychainStatusCode status = KeychainStatus::internalError;
        if (e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR) {
            status = KeychainStatus::notAvailable;
        } else if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED) {
            status = KeychainStatus::interactionNotAllowed;
        }
        Logger("com.zorv.remote.platform", "keychain")
            .error("secret service {} failed: {} (status {})", pub(std::string(operation)),
                   pub(std::string(e->message == nullptr ? "" : e->message)), pub(status));
        return status;
    }

    std::mutex writeMutex_;
};

}  // namespace

std::shared_ptr<Keychain> makeSecretServiceKeychain() { return std::make_shared<SecretServiceKeychain>(); }

}  // namespace zorv
