#pragma once

#include <string>

namespace bmr {

// The Windows API's wchar_t is 16 bits wide; char16_t has the same size on every
// platform, so a library built elsewhere for tests receives the same bytes.
using WideChar = char16_t;

#if defined(_WIN32)
#define BMR_SPARKLE_CALL __cdecl
#else
#define BMR_SPARKLE_CALL
#endif

// The eight entry points of the self-update library, resolved at run time so
// that the launcher starts, without self-update, when the library is absent.
struct SparkleApi {
    using CanShutdownCallback = int(BMR_SPARKLE_CALL*)();
    using ShutdownRequestCallback = void(BMR_SPARKLE_CALL*)();

    void(BMR_SPARKLE_CALL* set_appcast_url)(const char* url) = nullptr;
    void(BMR_SPARKLE_CALL* set_app_details)(const WideChar* companyName, const WideChar* appName,
                                            const WideChar* appVersion) = nullptr;
    int(BMR_SPARKLE_CALL* set_dsa_pub_pem)(const char* dsaPubPem) = nullptr;
    void(BMR_SPARKLE_CALL* set_can_shutdown_callback)(CanShutdownCallback callback) = nullptr;
    void(BMR_SPARKLE_CALL* set_shutdown_request_callback)(ShutdownRequestCallback callback) = nullptr;
    void(BMR_SPARKLE_CALL* init)() = nullptr;
    void(BMR_SPARKLE_CALL* check_update_without_ui)() = nullptr;
    void(BMR_SPARKLE_CALL* cleanup)() = nullptr;
};

// Loads the library at location once per process and resolves its entry points.
// Returns nullptr and sets error when the file cannot be loaded or lacks an entry
// point. The library is never unloaded: its threads may run until process exit.
const SparkleApi* loadSparkleLibrary(const std::string& location, std::string& error);

}  // namespace bmr
