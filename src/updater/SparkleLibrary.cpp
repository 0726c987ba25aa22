/*
 * Loads the self-update library and hands out a table of its entry points. A call first looks in a
 * process-wide map keyed by the location string; on a miss it opens the module, resolves each name
 * into a typed function pointer, and stores module and table together. Only complete tables are
 * stored, so a failed load leaves no trace and the next call tries again.
 */
#include "updater/SparkleLibrary.h"

#include <map>
#include <mutex>

#include "updater/SparkleModule.h"

namespace bmr {
namespace {

static_assert(sizeof(WideChar) == 2);
#if defined(_WIN32)
static_assert(sizeof(wchar_t) == sizeof(WideChar));
#endif

template <typename Fn>
bool resolve(sparkle::Module& module, const char* name, Fn& target, std::string& error) {
    const sparkle::Symbol symbol = module.resolve(name);
    if (symbol == nullptr) {
        error = "no entry point " + std::string(name);
        return false;
    }
    // Fn is deduced from the table's field, so the cast restores that field's signature; nothing
    // checks it against the library's real one.
    target = reinterpret_cast<Fn>(symbol);
    return true;
}

}  // namespace

const SparkleApi* loadSparkleLibrary(const std::string& location, std::string& error) {
    static std::mutex mutex;
    struct Loaded {
        std::unique_ptr<sparkle::Module> module;
        SparkleApi api;
    };
    // Never destroyed, so never unloaded: the library's threads may run until the
    // process ends, and exit-time cleanup still calls through these entries.
    static auto* loaded = new std::map<std::string, Loaded>;

    // Held through loading as well as lookup, so two threads asking for the same location cannot
    // both load it.
    std::lock_guard lock(mutex);
    if (auto found = loaded->find(location); found != loaded->end()) {
        return &found->second.api;
    }
    std::unique_ptr<sparkle::Module> module = sparkle::openModule(location, error);
    if (!module) {
        return nullptr;
    }
    SparkleApi api;
    // The chain stops at the first missing name, so error names that one.
    const bool complete =
        resolve(*module, "win_sparkle_set_appcast_url", api.set_appcast_url, error) &&
        resolve(*module, "win_sparkle_set_app_details", api.set_app_details, error) &&
        resolve(*module, "win_sparkle_set_dsa_pub_pem", api.set_dsa_pub_pem, error) &&
        resolve(*module, "win_sparkle_set_can_shutdown_callback", api.set_can_shutdown_callback, error) &&
        resolve(*module, "win_sparkle_set_shutdown_request_callback", api.set_shutdown_request_callback, error) &&
        resolve(*module, "win_sparkle_init", api.init, error) &&
        resolve(*module, "win_sparkle_check_update_without_ui", api.check_update_without_ui, error) &&
        resolve(*module, "win_sparkle_cleanup", api.cleanup, error);
    if (!complete) {
        // A library without the whole interface is not the one we expect; keep it out.
        return nullptr;
    }
    // Map nodes do not move when others are added, so pointers returned earlier stay valid.
    return &loaded->emplace(location, Loaded{std::move(module), api}).first->second.api;
}

}  // namespace bmr
