#include "savedlogins/SavedLoginsStore.h"

#include <atomic>
#include <utility>

#include "savedlogins/Lzma.h"
#include "savedlogins/SavedLoginsCodec.h"
#include "savedlogins/SavedLoginsFile.h"

namespace bmr {

SavedLoginsStore::SavedLoginsStore(std::string usernameStore, CredentialStore* credentials, std::ostream& console)
    : usernameStore_(std::move(usernameStore)),
      credentials_(credentials),
      console_(console),
      useCredentialStore_(credentials != nullptr) {
    // With a store loaded, only the first read shows whether the desktop offers one; the
    // console hears one answer, once it is known.
    if (!useCredentialStore_) {
        console_ << "Credential store in use: no" << std::endl;
        storeAnnounced_ = true;
    }
}

bool SavedLoginsStore::usesCredentialStore() const {
    std::lock_guard lock(mutex_);
    return useCredentialStore_;
}

const SavedLogins& SavedLoginsStore::load(LoadMode mode) {
    std::optional<SavedLogins> fromFile;
    const FileContent content = readWholeFile(usernameStore_);
    if (content.status == FileContent::Status::Unreadable && mode == LoadMode::FailIfUnreadable) {
        throw SavedLoginsIoError("cannot read " + usernameStore_);
    }
    if (content.status == FileContent::Status::Read) {
        try {
            fromFile = SavedLoginsDecoder(console_).decode(decompress_lzma(content.bytes));
        } catch (const LzmaOutputTooLarge&) {
            // Not damaged, only more than a start reads: its names are there all the same.
            if (mode == LoadMode::FailIfUnreadable) {
                throw SavedLoginsIoError(usernameStore_ + " holds more than " + std::to_string(MAX_DECOMPRESSED_BYTES) +
                                         " bytes of names");
            }
        } catch (const LzmaError&) {
            // A damaged or cut file contributes nothing; the next save replaces it.
        }
    }

    if (!fromFile) {
        if (!logins_) logins_.emplace();
    } else if (!logins_) {
        logins_ = std::move(*fromFile);
    } else {
        // The file's order first, so that names another process added keep their places;
        // memory wins on values and on the selection, which stays a bare position.
        SavedLogins merged{fromFile->version, logins_->selected, std::move(fromFile->pairs)};
        for (const auto& [name, cookie] : logins_->pairs) merged.pairs.set(name, cookie);
        logins_ = std::move(merged);
    }
    return *logins_;
}

bool SavedLoginsStore::save(const std::optional<std::string>& removeUser) {
    try {
        InterProcessLock processLock(usernameStore_);
        try {
            load(LoadMode::FailIfUnreadable);
        } catch (const SavedLoginsIoError& e) {
            // Writing now would replace names this process never saw with the few it holds.
            console_ << "Saved logins not written: " << e.what() << "; the file is left as it is." << std::endl;
            return false;
        }
        // The reload has just brought back a name the caller removed from memory.
        if (removeUser) logins_->pairs.erase(*removeUser);
        const std::string text = SavedLoginsEncoder::encode(*logins_);
        // A list the next start would refuse to read must not replace one it can read.
        if (text.size() > MAX_DECOMPRESSED_BYTES) return false;
        replaceFile(usernameStore_, compress_xz(text));
        return true;
    } catch (const FileError&) {
        return false;
    } catch (const LzmaError&) {
        return false;
    } catch (const SavedLoginsEncodingError&) {
        return false;
    }
}

SavedLogins& SavedLoginsStore::record() {
    // Callers are meant to load first; a caller that did not still merges with the file.
    if (!logins_) load(LoadMode::MissingIfUnreadable);
    return *logins_;
}

SavedLogins SavedLoginsStore::get_saved_logins() {
    std::lock_guard lock(mutex_);
    if (useCredentialStore_) {
        const bool announce = !std::exchange(storeAnnounced_, true);
        try {
            credentials_->read(CREDENTIAL_SERVICE, CREDENTIAL_SERVICE);
            if (announce) {
                console_ << "Credential store in use: yes" << std::endl;
            }
        } catch (const NoCredentialStoreError&) {
            useCredentialStore_ = false;
            console_ << "No credential store found: saved cookies are kept in the saved-logins file " << usernameStore_
                     << "." << std::endl;
        } catch (const CredentialStoreError& e) {
            // A locked or refusing keyring is no reason to lose the saved names; it is still
            // the store the cookies go to.
            if (announce) {
                console_ << "Credential store in use: yes" << std::endl;
            }
            console_ << "Failed to probe the credential store: " << e.what() << std::endl;
        }
    }
    return load(LoadMode::MissingIfUnreadable);
}

std::optional<std::string> SavedLoginsStore::get_cookie_for_login(const std::string& username) {
    std::lock_guard lock(mutex_);
    if (useCredentialStore_) {
        try {
            return credentials_->read(CREDENTIAL_SERVICE, username);
        } catch (const CredentialStoreError& e) {
            console_ << "Failed to lookup cookie for " << username << ": " << e.what() << std::endl;
            return std::nullopt;
        }
    }
    const SavedLogins& logins = load(LoadMode::MissingIfUnreadable);
    return logins.pairs.contains(username) ? logins.pairs.get(username) : std::nullopt;
}

bool SavedLoginsStore::save_login(const std::string& username, const std::string& cookie) {
    std::lock_guard lock(mutex_);
    if (useCredentialStore_) {
        try {
            credentials_->write(CREDENTIAL_SERVICE, username, cookie);
        } catch (const CredentialStoreError&) {
            return false;
        }
    }
    record().pairs.set(username, useCredentialStore_ ? std::nullopt : std::optional<std::string>(cookie));
    return save();
}

bool SavedLoginsStore::remove_login(const std::string& username) { return forget_login(username).complete(); }

SavedLoginsStore::Forgetting SavedLoginsStore::forget_login(const std::string& username) {
    std::lock_guard lock(mutex_);
    // A file that could not be rewritten may still hold the cookie: "forgotten" would be untrue.
    Forgetting result;
    if (record().pairs.contains(username)) {
        logins_->pairs.erase(username);
        result.fileWritten = save(username);
    }
    if (useCredentialStore_) {
        try {
            credentials_->remove(CREDENTIAL_SERVICE, username);
        } catch (const CredentialStoreError&) {
            result.credentialRemoved = false;
        }
    }
    return result;
}

void SavedLoginsStore::select_login(const std::string& username) {
    std::lock_guard lock(mutex_);
    record().select(username);
    save();
}

namespace {

std::atomic<SavedLoginsStore*> processStore{nullptr};

SavedLoginsStore& installed() {
    SavedLoginsStore* store = processStore.load();
    if (!store) throw TracedError("the saved-logins store is used before start-up installed it");
    return *store;
}

}  // namespace

SavedLoginsStore& installSavedLoginsStore(std::string usernameStore, std::unique_ptr<CredentialStore> credentials,
                                          std::ostream& console) {
    // Never destroyed: the abandoned launcher worker may still be using them at exit.
    auto* store = new SavedLoginsStore(std::move(usernameStore), credentials.release(), console);
    SavedLoginsStore* expected = nullptr;
    if (!processStore.compare_exchange_strong(expected, store)) {
        throw TracedError("the saved-logins store is installed twice");
    }
    return *store;
}

SavedLogins get_saved_logins() { return installed().get_saved_logins(); }
std::optional<std::string> get_cookie_for_login(const std::string& username) {
    return installed().get_cookie_for_login(username);
}
bool save_login(const std::string& username, const std::string& cookie) {
    return installed().save_login(username, cookie);
}
bool remove_login(const std::string& username) { return installed().remove_login(username); }
void select_login(const std::string& username) { installed().select_login(username); }

}  // namespace bmr
