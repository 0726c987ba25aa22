#include "updater/SparkleLibrary.h"

#include <QLibrary>
#include <QString>
#include <map>
#include <mutex>

namespace bmr {
namespace {

static_assert(sizeof(WideChar) == 2);
#if defined(_WIN32)
static_assert(sizeof(wchar_t) == sizeof(WideChar));
#endif

template <typename Fn>
bool resolve(QLibrary& library, const char* name, Fn& target, std::string& error) {
    QFunctionPointer symbol = library.resolve(name);
    if (symbol == nullptr) {
        error = "no entry point " + std::string(name);
        return false;
    }
    // QFunctionPointer is void(*)(), the type every function pointer may pass through.
    target = reinterpret_cast<Fn>(symbol);
    return true;
}

}  // namespace

const SparkleApi* loadSparkleLibrary(const std::string& location, std::string& error) {
    static std::mutex mutex;
    // Never destroyed: exit-time cleanup still calls through these entries.
    static auto* loaded = new std::map<std::string, SparkleApi>;

    std::lock_guard lock(mutex);
    if (auto found = loaded->find(location); found != loaded->end()) {
        return &found->second;
    }
    // Owned by nobody on purpose: the library stays loaded until the process ends.
    auto* library = new QLibrary(QString::fromStdString(location));
    if (!library->load()) {
        error = library->errorString().toStdString();
        delete library;
        return nullptr;
    }
    SparkleApi api;
    const bool complete =
        resolve(*library, "win_sparkle_set_appcast_url", api.set_appcast_url, error) &&
        resolve(*library, "win_sparkle_set_app_details", api.set_app_details, error) &&
        resolve(*library, "win_sparkle_set_dsa_pub_pem", api.set_dsa_pub_pem, error) &&
        resolve(*library, "win_sparkle_set_can_shutdown_callback", api.set_can_shutdown_callback, error) &&
        resolve(*library, "win_sparkle_set_shutdown_request_callback", api.set_shutdown_request_callback, error) &&
        resolve(*library, "win_sparkle_init", api.init, error) &&
        resolve(*library, "win_sparkle_check_update_without_ui", api.check_update_without_ui, error) &&
        resolve(*library, "win_sparkle_cleanup", api.cleanup, error);
    if (!complete) {
        // A library without the whole interface is not the one we expect; keep it out.
        library->unload();
        delete library;
        return nullptr;
    }
    return &loaded->emplace(location, api).first->second;
}

}  // namespace bmr
