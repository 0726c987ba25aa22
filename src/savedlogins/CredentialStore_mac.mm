// macOS Keychain: one generic password per (service, account). Only system calls here; the
// store's decisions live in shared code.
#include <Security/Security.h>

#include "savedlogins/CredentialStore.h"

namespace bmr {
namespace {

[[noreturn]] void raise(const char* what, OSStatus status) {
    const std::string message = std::string(what) + ": Keychain status " + std::to_string(status);
    if (status == errSecNotAvailable || status == errSecNoSuchKeychain) throw NoCredentialStoreError(message);
    throw CredentialStoreError(message);
}

UInt32 length(const std::string& s) { return static_cast<UInt32>(s.size()); }

class KeychainStore final : public CredentialStore {
public:
    std::optional<std::string> read(const std::string& service, const std::string& account) override {
        UInt32 size = 0;
        void* data = nullptr;
        const OSStatus status = SecKeychainFindGenericPassword(nullptr, length(service), service.data(), length(account),
                                                               account.data(), &size, &data, nullptr);
        if (status == errSecItemNotFound) return std::nullopt;
        if (status != errSecSuccess) raise("cannot read from the Keychain", status);
        std::string secret(static_cast<const char*>(data), size);
        SecKeychainItemFreeContent(nullptr, data);
        return secret;
    }

    void write(const std::string& service, const std::string& account, const std::string& secret) override {
        SecKeychainItemRef item = nullptr;
        OSStatus status = SecKeychainFindGenericPassword(nullptr, length(service), service.data(), length(account),
                                                         account.data(), nullptr, nullptr, &item);
        if (status == errSecSuccess) {
            status = SecKeychainItemModifyAttributesAndData(item, nullptr, length(secret), secret.data());
            CFRelease(item);
        } else if (status == errSecItemNotFound) {
            status = SecKeychainAddGenericPassword(nullptr, length(service), service.data(), length(account),
                                                   account.data(), length(secret), secret.data(), nullptr);
        }
        if (status != errSecSuccess) raise("cannot write to the Keychain", status);
    }

    void remove(const std::string& service, const std::string& account) override {
        SecKeychainItemRef item = nullptr;
        OSStatus status = SecKeychainFindGenericPassword(nullptr, length(service), service.data(), length(account),
                                                         account.data(), nullptr, nullptr, &item);
        if (status == errSecItemNotFound) return;
        if (status == errSecSuccess) {
            status = SecKeychainItemDelete(item);
            CFRelease(item);
        }
        if (status != errSecSuccess) raise("cannot delete from the Keychain", status);
    }
};

}  // namespace

std::unique_ptr<CredentialStore> loadPlatformCredentialStore() { return std::make_unique<KeychainStore>(); }

}  // namespace bmr
