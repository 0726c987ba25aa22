#pragma once

#include <atomic>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

#include "common/Channel.h"
#include "updater/SparkleLibrary.h"

namespace bmr {

struct Settings;

// Keeps the launcher itself up to date through the self-update library, which
// runs its own threads and reaches back through two callbacks. Those callbacks
// carry no context, so at most one Updater exists per process.
class Updater {
public:
    // Hands the library the appcast, identity and key, installs the callbacks and
    // starts it; arranges for the library's cleanup to run once at process exit.
    Updater(MessageQueue& launcherToGui, const SparkleApi& sparkle, const std::string& appcast,
            const std::string& version, const std::string& publicKeyPem);
    // Cleans the library up early (once) so that no callback outlives this object.
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    void checkForUpdates();

    // Yes at any time, even during a patch run or while the game runs: the
    // library's installer takes over only after the launcher has closed.
    bool canShutdown() const;
    // Asks the window to close; safe from any thread.
    void requestShutdown();

    // The callback the library can call for Method with the given signature; the
    // same key always gives the same callback.
    template <auto Method, typename Result, typename... Args>
    Result(BMR_SPARKLE_CALL* wrapCallback())(Args...);

private:
    template <auto Method, typename Result, typename... Args>
    struct CallbackKey {};

    template <auto Method, typename Result, typename... Args>
    static Result BMR_SPARKLE_CALL trampoline(Args... args);

    using AnyCallback = void (*)();

    MessageQueue& launcherToGui_;
    const SparkleApi& sparkle_;
    // Set up and read only on the window thread; the callbacks never touch it.
    std::map<std::type_index, AnyCallback> callbacks_;
    // Shared with the exit-time cleanup, which may outlive this object.
    std::shared_ptr<std::atomic<bool>> cleanedUp_;

    // The single instance the callbacks reach; cleared under the lock once the
    // library has been cleaned up, so a late callback finds nothing rather than a
    // destroyed object.
    static std::mutex instanceMutex_;
    static Updater* instance_;
};

template <auto Method, typename Result, typename... Args>
Result BMR_SPARKLE_CALL Updater::trampoline(Args... args) {
    std::lock_guard lock(instanceMutex_);
    if (instance_ == nullptr) {
        return Result();
    }
    return static_cast<Result>((instance_->*Method)(args...));
}

template <auto Method, typename Result, typename... Args>
Result(BMR_SPARKLE_CALL* Updater::wrapCallback())(Args...) {
    using Callback = Result(BMR_SPARKLE_CALL*)(Args...);
    const std::type_index key(typeid(CallbackKey<Method, Result, Args...>));
    auto found = callbacks_.find(key);
    if (found == callbacks_.end()) {
        Callback made = &trampoline<Method, Result, Args...>;
        found = callbacks_.emplace(key, reinterpret_cast<AnyCallback>(made)).first;
    }
    return reinterpret_cast<Callback>(found->second);
}

// Only the Windows launcher updates itself through the library; elsewhere the
// state machine compares versions with the published descriptor.
bool shouldCreateUpdater(const std::string& systemName);

// Where the library is loaded from: by full path from the launcher's own directory,
// packaged or not. Never by plain name, which the system looks up in the working
// directory and along PATH too, and never from the installation directory, which
// the mirrors write into. Empty when the launcher's directory is not known.
std::string sparkleLibraryLocation(const Settings& settings);

// Line ends CR LF and lone CR become LF.
std::string normaliseLineEnds(const std::string& text);

// Loads the library from location, reads the key file and starts an Updater that
// has asked once for an update. Without the library (or an empty location) or the
// key the launcher runs on without self-update: one line on console, nullptr.
std::unique_ptr<Updater> startUpdater(const Settings& settings, const std::string& location,
                                      MessageQueue& launcherToGui, std::ostream& console);

// What main calls once the window exists: an Updater on Windows, nullptr elsewhere.
std::unique_ptr<Updater> startUpdaterIfWanted(const Settings& settings, MessageQueue& launcherToGui);

}  // namespace bmr
