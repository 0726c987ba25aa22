/*
 * Gives the saved-logins tests whole-file byte helpers and a credential store that lives in
 * memory. The store's calls and the test's own controls take the same mutex, so a test can switch
 * failures or inspect entries while other threads use the store. The controls skip the failure
 * check, so entries stay visible while the store's own calls are failing.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "savedlogins/CredentialStore.h"
#include "support/TempDir.h"

namespace bmr::test {

// A file whose size cannot be read, such as a missing one, gives an empty string, the same as an
// empty file.
inline std::string readBytes(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return {};
    std::string bytes(size, '\0');
    std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(size));
    return bytes;
}

// The temporary stream closes at the end of the statement, so the bytes are handed to the system
// before this returns.
inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// An in-memory credential store; fail makes every call raise the given failure kind.
class FakeCredentialStore final : public CredentialStore {
public:
    enum class Failure { None, NoStore, General };

    std::optional<std::string> read(const std::string& service, const std::string& account) override {
        std::lock_guard lock(mutex_);
        raiseIfFailing();
        auto it = entries_.find({service, account});
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }
    void write(const std::string& service, const std::string& account, const std::string& secret) override {
        std::lock_guard lock(mutex_);
        raiseIfFailing();
        entries_[{service, account}] = secret;
    }
    void remove(const std::string& service, const std::string& account) override {
        std::lock_guard lock(mutex_);
        // Counted before the failure check, so a failed attempt counts too and a count of 0 means
        // remove was not called.
        ++removals_;
        raiseIfFailing();
        entries_.erase({service, account});
    }

    void failWith(Failure failure) {
        std::lock_guard lock(mutex_);
        failure_ = failure;
    }
    // Looks under one fixed service name, so a secret written for another service is not found
    // here.
    std::optional<std::string> entry(const std::string& account) {
        std::lock_guard lock(mutex_);
        auto it = entries_.find({"blimmerton", account});
        return it == entries_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void put(const std::string& account, const std::string& secret) {
        std::lock_guard lock(mutex_);
        entries_[{"blimmerton", account}] = secret;
    }
    int removals() {
        std::lock_guard lock(mutex_);
        return removals_;
    }

private:
    // The caller holds mutex_, because failure_ is read here without locking.
    void raiseIfFailing() const {
        if (failure_ == Failure::NoStore) throw NoCredentialStoreError("no store here");
        if (failure_ == Failure::General) throw CredentialStoreError("the keyring is locked");
    }

    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
    Failure failure_ = Failure::None;
    int removals_ = 0;
};

}  // namespace bmr::test
