#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/Errors.h"

namespace bmr {

// The operating system's store of secrets, one text per (service, account).
BMR_DEFINE_ERROR(CredentialStoreError, TracedError);
// No credential store is available at all (a special case of the general failure).
BMR_DEFINE_ERROR(NoCredentialStoreError, CredentialStoreError);

// Implementations serialise their own calls: the window thread and the worker both use one.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // nullopt when there is no such entry.
    virtual std::optional<std::string> read(const std::string& service, const std::string& account) = 0;
    // Creates or replaces the entry.
    virtual void write(const std::string& service, const std::string& account, const std::string& secret) = 0;
    // Deleting an entry that does not exist is not a failure.
    virtual void remove(const std::string& service, const std::string& account) = 0;
};

// The platform's credential-store facility, or nullptr when this build cannot load one.
// Whether a store is actually there is only known at the first call.
std::unique_ptr<CredentialStore> loadPlatformCredentialStore();

}  // namespace bmr
