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

// "No store" is only what was measured to mean it: no session bus can be reached or started
// (a missing or stale socket, an unusable address, no display to autolaunch one on, no
// dbus-launch), which the bus connection itself reports, and a bus without any Secret
// Service (nothing running, nothing activatable), which the call reports as SERVICE_UNKNOWN.
// Everything else, a slow keyring's time-out, a lost connection, a missing default
// collection or a refused prompt, fails that one operation: the store is there.
void requireSessionBus(const char* what) {
    ErrorGuard guard;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &guard.error);
    if (bus == nullptr) {
        throw NoCredentialStoreError(std::string(what) + ": no session bus: " +
                                     (guard.error ? guard.error->message : "unknown failure"));
    }
    g_object_unref(bus);  // libsecret takes the same shared connection
}

[[noreturn]] void raise(const GError* error, const char* what) {
    const std::string message = std::string(what) + ": " + error->message;
    if (error->domain == G_DBUS_ERROR && error->code == G_DBUS_ERROR_SERVICE_UNKNOWN) {
        throw NoCredentialStoreError(message);
    }
    throw CredentialStoreError(message);
}

class SecretServiceStore final : public CredentialStore {
public:
    std::optional<std::string> read(const std::string& service, const std::string& account) override {
        std::lock_guard lock(libsecretMutex());
        requireSessionBus("cannot read from the Secret Service");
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
        requireSessionBus("cannot write to the Secret Service");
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
        requireSessionBus("cannot delete from the Secret Service");
        ErrorGuard guard;
        secret_password_clear_sync(schema(), nullptr, &guard.error, "service", service.c_str(), "account",
                                   account.c_str(), nullptr);
        if (guard.error) raise(guard.error, "cannot delete from the Secret Service");
    }
};

}  // namespace

std::unique_ptr<CredentialStore> loadPlatformCredentialStore() { return std::make_unique<SecretServiceStore>(); }

}  // namespace bmr
