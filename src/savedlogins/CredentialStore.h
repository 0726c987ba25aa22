#pragma once

#include <optional>
#include <string>

#include "launcher/Errors.h"

namespace bmr {

// The operating system's store of secrets, one text per (service, account).
BMR_DEFINE_ERROR(CredentialStoreError, TracedError);
// No credential store is available at all (a special case of the general failure).
BMR_DEFINE_ERROR(NoCredentialStoreError, CredentialStoreError);

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // nullopt when there is no such entry.
    virtual std::optional<std::string> read(const std::string& service, const std::string& account) = 0;
    // Creates or replaces the entry.
    virtual void write(const std::string& service, const std::string& account, const std::string& secret) = 0;
    virtual void remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace bmr
