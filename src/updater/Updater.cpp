/*
 * Starts the self-update library and connects it to the launcher's message queue. Startup goes
 * through the platform check, the library's location, loading, and reading the key; a failure in
 * the last three prints one line and yields no Updater. The Updater then configures the library
 * and starts it, and a shutdown request from the library comes back through a static trampoline as
 * an exit message on the queue. The static instance pointer, guarded by its mutex, links those
 * callbacks to the object.
 */
#include "updater/Updater.h"

#include <QString>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "common/PathText.h"
#include "common/Settings.h"
#include "platform/Process.h"

namespace bmr {
namespace {

std::u16string wide(const std::string& utf8) { return QString::fromStdString(utf8).toStdU16String(); }

std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

// path is UTF-8; the narrow-string overloads would read it in the system's code page on Windows.
std::optional<std::string> readWholeFile(const std::string& path) {
    const std::filesystem::path file = pathFromUtf8(path);
    std::error_code ec;
    // The error_code overload reports a missing or unreachable path as false instead of throwing.
    if (!std::filesystem::is_regular_file(file, ec)) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that could not be opened leaves in failed and gives nullopt. An empty file sets the
    // failure flag on text, not on in, so it gives an empty string.
    if (!in || in.bad()) {
        return std::nullopt;
    }
    return text.str();
}

}  // namespace

std::mutex Updater::instanceMutex_;
Updater* Updater::instance_ = nullptr;

Updater::Updater(MessageQueue& launcherToGui, const SparkleApi& sparkle, const std::string& appcast,
                 const std::string& version, const std::string& publicKeyPem)
    : launcherToGui_(launcherToGui), sparkle_(sparkle), cleanedUp_(std::make_shared<std::atomic<bool>>(false)) {
    {
        // The lock ends with this block, before any call into the library: the trampoline takes
        // the same non-recursive mutex, and a callback made during those calls would otherwise
        // deadlock.
        std::lock_guard lock(instanceMutex_);
        if (instance_ != nullptr) {
            throw std::logic_error("a second Updater would steal the first one's callbacks");
        }
        instance_ = this;
    }
    sparkle_.set_appcast_url(appcast.c_str());
    // Named locals keep the UTF-16 buffers alive until the call below has returned.
    const std::u16string company = wide("Blimmerton");
    const std::u16string application = wide("Blimmerton Launcher");
    const std::u16string versionText = wide(version);
    sparkle_.set_app_details(company.c_str(), application.c_str(), versionText.c_str());
    sparkle_.set_dsa_pub_pem(publicKeyPem.c_str());
    sparkle_.set_can_shutdown_callback(wrapCallback<&Updater::canShutdown, int>());
    sparkle_.set_shutdown_request_callback(wrapCallback<&Updater::requestShutdown, void>());
    // Comes after the settings and callbacks, so the library's threads start with all of them in
    // place.
    sparkle_.init();

    // The library's threads must be stopped before the process goes away; the flag
    // keeps the destructor and the exit hook from both doing it.
    platform::atProcessExit([cleanedUp = cleanedUp_, cleanup = sparkle_.cleanup] {
        // exchange returns the previous value, so just the first of the two callers sees false and
        // cleans up.
        if (!cleanedUp->exchange(true)) {
            cleanup();
        }
    });
}

Updater::~Updater() {
    if (!cleanedUp_->exchange(true)) {
        sparkle_.cleanup();
    }
    // Taken only after the cleanup: a callback still running then needs this mutex to finish, and
    // cleanup could wait for it forever if the lock were already held.
    std::lock_guard lock(instanceMutex_);
    instance_ = nullptr;
}

void Updater::checkForUpdates() { sparkle_.check_update_without_ui(); }

bool Updater::canShutdown() const { return true; }

// Runs under instanceMutex_ when it comes through the trampoline, so it only queues a message and
// leaves the closing to the receiver.
void Updater::requestShutdown() { launcherToGui_.put(LAUNCHER_EXIT); }

bool shouldCreateUpdater(const std::string& systemName) { return systemName == "win32"; }

std::string sparkleLibraryLocation(const Settings& settings) {
    // Only an absolute directory: a relative one would resolve against wherever the
    // launcher happens to be started.
    if (!pathFromUtf8(settings.executableDir).is_absolute()) {
        // startUpdater takes the empty string as "unknown directory" and does not try to load.
        return "";
    }
    return utf8Of(pathFromUtf8(settings.executableDir) / "WinSparkle.dll");
}

std::string normaliseLineEnds(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // For example "a\r\n\rb" becomes "a\n\nb": the first CR swallows the LF after it, the
        // second stands alone.
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out += text[i];
        }
    }
    return out;
}

std::unique_ptr<Updater> startUpdater(const Settings& settings, const std::string& location,
                                      MessageQueue& launcherToGui, std::ostream& console) {
    // Preset for the empty location, where the loader that would set error is not called.
    std::string error = "the launcher's own directory is unknown";
    const SparkleApi* sparkle = location.empty() ? nullptr : loadSparkleLibrary(location, error);
    if (sparkle == nullptr) {
        console << "Self-update unavailable: cannot load " << (location.empty() ? "WinSparkle.dll" : location) << ": "
                << oneLine(error) << std::endl;
        return nullptr;
    }
    const std::string keyPath = resource_path(settings, "resources/dsa_pub.pem");
    const std::optional<std::string> key = readWholeFile(keyPath);
    if (!key) {
        // Without the key no update could be verified; better none than an unchecked one.
        console << "Self-update unavailable: cannot read " << keyPath << std::endl;
        return nullptr;
    }
    auto updater = std::make_unique<Updater>(launcherToGui, *sparkle, settings.DefaultAppcast, settings.Version,
                                             normaliseLineEnds(*key));
    updater->checkForUpdates();
    return updater;
}

std::unique_ptr<Updater> startUpdaterIfWanted(const Settings& settings, MessageQueue& launcherToGui) {
    if (!shouldCreateUpdater(settings.systemName)) {
        return nullptr;
    }
    return startUpdater(settings, sparkleLibraryLocation(settings), launcherToGui, std::cout);
}

}  // namespace bmr
