// Windows Credential Manager: one generic credential per (service, account), the target
// name joining the two. Only system calls here; the store's decisions live in shared code.
#include <windows.h>
#include <wincred.h>

#include <mutex>

#include "platform/WinText.h"
#include "savedlogins/CredentialStore.h"

namespace bmr {
namespace {

// The key under which read, write and remove all find an entry: account "alice" and service "demo"
// give "alice@demo". Changing the form would orphan the entries already stored.
std::wstring target(const std::string& service, const std::string& account) {
    return win::widen(account + "@" + service);
}

// Call this straight after the failing system call. The error code is fetched before the message
// is built, because building it makes system calls that may overwrite the code.
[[noreturn]] void raise(const char* what) {
    const DWORD code = GetLastError();
    const std::string message = win::errorText(what, code);
    // Without a logon session there is no credential set to use, so this counts as having no
    // store, not as one failed operation.
    if (code == ERROR_NO_SUCH_LOGON_SESSION) throw NoCredentialStoreError(message);
    throw CredentialStoreError(message);
}

class CredentialManagerStore final : public CredentialStore {
public:
    std::optional<std::string> read(const std::string& service, const std::string& account) override {
        std::lock_guard guard(lock_);
        PCREDENTIALW credential = nullptr;
        if (!CredReadW(target(service, account).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
            if (GetLastError() == ERROR_NOT_FOUND) return std::nullopt;
            raise("cannot read from the Credential Manager");
        }
        // The blob is counted bytes without a terminator, so its size is passed along. It is
        // copied before CredFree releases the block it lives in.
        std::string secret(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
        CredFree(credential);
        return secret;
    }

    void write(const std::string& service, const std::string& account, const std::string& secret) override {
        std::lock_guard guard(lock_);
        // CREDENTIALW takes pointers to writable text and copies nothing itself, so both strings
        // are named locals that outlive the CredWriteW call.
        std::wstring name = target(service, account);
        std::wstring user = win::widen(account);
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = name.data();
        credential.UserName = user.data();
        // The secret is stored as its raw bytes, with no conversion to wide characters; read
        // relies on that when it copies them back.
        credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
        // The entry outlasts the logon session and can follow a roaming user profile to other
        // computers.
        credential.Persist = CRED_PERSIST_ENTERPRISE;
        if (!CredWriteW(&credential, 0)) raise("cannot write to the Credential Manager");
    }

    void remove(const std::string& service, const std::string& account) override {
        std::lock_guard guard(lock_);
        // An entry that is already gone is the state the caller asked for.
        if (!CredDeleteW(target(service, account).c_str(), CRED_TYPE_GENERIC, 0) && GetLastError() != ERROR_NOT_FOUND) {
            raise("cannot delete from the Credential Manager");
        }
    }

private:
    // Serialises the calls on this one store object.
    std::mutex lock_;
};

}  // namespace

std::unique_ptr<CredentialStore> loadPlatformCredentialStore() { return std::make_unique<CredentialManagerStore>(); }

}  // namespace bmr
