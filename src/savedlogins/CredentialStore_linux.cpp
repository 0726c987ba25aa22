// The desktop's Secret Service through libsecret's synchronous calls. libsecret comes before
// anything else so that no Qt keyword macro can reach the GLib headers.
#include <libsecret/secret.h>

#include <memory>
#include <mutex>

#include "savedlogins/CredentialStore.h"

namespace bmr {
namespace {

const SecretSchema* schema() {
    // Matching by attributes only, so an entry made by another tool under the same
    // service and account is found as well.
    static const SecretSchema s = {"org.blimmerton.Launcher",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// libsecret's synchronous calls each run a main loop of their own on shared connection state.
std::mutex& libsecretMutex() {
    static std::mutex m;
    return m;
}

struct ErrorGuard {
    GError* error = nullptr;
    ~ErrorGuard() {
        if (error) g_error_free(error);
    }
};

// No D-Bus session at all surfaces as a G_IO_ERROR, or, on an X display without a session
// bus, as a G_SPAWN_ERROR when the bus cannot even be autolaunched; a session bus without any
// Secret Service (nothing running, nothing activatable) as SERVICE_UNKNOWN. Everything else,
// a missing default collection or a refused prompt included, is a store that exists but failed.
[[noreturn]] void raise(const GError* error, const char* what) {
    const std::string message = std::string(what) + ": " + error->message;
    if (error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR ||
        (error->domain == G_DBUS_ERROR && error->code == G_DBUS_ERROR_SERVICE_UNKNOWN)) {
        throw NoCredentialStoreError(message);
    }
    throw CredentialStoreError(message);
}

class SecretServiceStore final : public CredentialStore {
public:
    std::optional<std::string> read(const std::string& service, const std::string& account) override {
        std::lock_guard lock(libsecretMutex());
        ErrorGuard guard;
        gchar* secret = secret_password_lookup_sync(schema(), nullptr, &guard.error, "service", service.c_str(),
                                                    "account", account.c_str(), nullptr);
        if (guard.error) raise(guard.error, "cannot read from the Secret Service");
        if (!secret) return std::nullopt;
        std::string text(secret);
        secret_password_free(secret);
        return text;
    }

    void write(const std::string& service, const std::string& account, const std::string& secret) override {
        std::lock_guard lock(libsecretMutex());
        ErrorGuard guard;
        const std::string label = service + " login for " + account;
        const gboolean ok =
            secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                       &guard.error, "service", service.c_str(), "account", account.c_str(), nullptr);
        if (guard.error) raise(guard.error, "cannot write to the Secret Service");
        if (!ok) throw CredentialStoreError("the Secret Service did not store the entry");
    }

    void remove(const std::string& service, const std::string& account) override {
        std::lock_guard lock(libsecretMutex());
        ErrorGuard guard;
        secret_password_clear_sync(schema(), nullptr, &guard.error, "service", service.c_str(), "account",
                                   account.c_str(), nullptr);
        if (guard.error) raise(guard.error, "cannot delete from the Secret Service");
    }
};

}  // namespace

std::unique_ptr<CredentialStore> loadPlatformCredentialStore() { return std::make_unique<SecretServiceStore>(); }

}  // namespace bmr
