#pragma once

// Interface sketch agreed between the worker and the window; the saved-logins
// work fills in the record and the implementation.

#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "savedlogins/CredentialStore.h"

namespace bmr {

}  // namespace bmr
#include "savedlogins/SavedLogins.h"
namespace bmr {

// The process's saved accounts: the .users file plus the credential store.
// Every operation runs under the store's one lock.
class SavedLoginsStore {
public:
    // credentials: the credential-store facility, or nullptr when the program cannot load one.
    SavedLoginsStore(std::string usernameStore, CredentialStore* credentials, std::ostream& console);

    SavedLogins get_saved_logins();  // a copy taken under the lock
    std::optional<std::string> get_cookie_for_login(const std::string& username);
    bool save_login(const std::string& username, const std::string& cookie);
    bool remove_login(const std::string& username);
    void select_login(const std::string& username);
};

}  // namespace bmr
