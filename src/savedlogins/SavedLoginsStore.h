#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "savedlogins/CredentialStore.h"
#include "savedlogins/SavedLogins.h"

namespace bmr {

// Service name of every credential-store entry; the account is the user name, or this same
// name for the probe.
inline constexpr const char* CREDENTIAL_SERVICE = "blimmerton";

// The process's saved accounts: the .users file plus the credential store.
// Every operation runs under the store's one lock, file and credential-store calls included.
class SavedLoginsStore {
public:
    // credentials: the credential-store facility, or nullptr when the program cannot load one.
    // Prints the one start-up line saying whether the credential store will be used.
    SavedLoginsStore(std::string usernameStore, CredentialStore* credentials, std::ostream& console);

    SavedLogins get_saved_logins();  // a copy taken under the lock
    std::optional<std::string> get_cookie_for_login(const std::string& username);
    bool save_login(const std::string& username, const std::string& cookie);
    bool remove_login(const std::string& username);  // forget_login(username).complete()

    // What became of a login being forgotten: where it may still be kept.
    struct Forgetting {
        bool fileWritten = true;        // false: the saved-logins file could not be rewritten
        bool credentialRemoved = true;  // false: the credential store failed to delete the cookie
        bool complete() const { return fileWritten && credentialRemoved; }
    };
    Forgetting forget_login(const std::string& username);
    void select_login(const std::string& username);

    bool usesCredentialStore() const;

private:
    enum class LoadMode { MissingIfUnreadable, FailIfUnreadable };
    const SavedLogins& load(LoadMode mode);
    bool save(const std::optional<std::string>& removeUser = std::nullopt);
    SavedLogins& record();

    const std::string usernameStore_;
    CredentialStore* const credentials_;
    std::ostream& console_;

    mutable std::mutex mutex_;
    bool useCredentialStore_;               // guarded by mutex_; only ever turns off
    bool storeAnnounced_ = false;           // guarded by mutex_; the console was told which store holds cookies
    std::optional<SavedLogins> logins_;     // guarded by mutex_; empty until the first load
};

// The one store of the process. main installs it at start-up, before any thread uses it;
// the free functions below forward to it.
SavedLoginsStore& installSavedLoginsStore(std::string usernameStore, std::unique_ptr<CredentialStore> credentials,
                                          std::ostream& console);

SavedLogins get_saved_logins();
std::optional<std::string> get_cookie_for_login(const std::string& username);
bool save_login(const std::string& username, const std::string& cookie);
bool remove_login(const std::string& username);
void select_login(const std::string& username);

}  // namespace bmr
