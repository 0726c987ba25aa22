// Stands in for the self-update library in tests: exports the same eight C
// entry points, appends every call and its arguments as one JSON line to the
// file named by BLIMMERTON_SPARKLE_RECORD, and lets a test fire the registered
// callbacks from a thread of this library's own, as the real one does.
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#define RECORDING_SPARKLE_EXPORT extern "C" __attribute__((visibility("default")))

using CanShutdownCallback = int (*)();
using ShutdownRequestCallback = void (*)();

namespace {

std::atomic<CanShutdownCallback> canShutdownCallback{nullptr};
std::atomic<ShutdownRequestCallback> shutdownRequestCallback{nullptr};

// Decodes what a 16-bit wchar_t text holds; a broken surrogate is recorded as
// such, so a wrong encoding on the caller's side shows in the test.
nlohmann::json decodeWide(const char16_t* text) {
    if (text == nullptr) {
        return nullptr;
    }
    std::u32string points;
    for (const char16_t* p = text; *p != 0; ++p) {
        const char32_t unit = *p;
        if (unit >= 0xD800 && unit <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            points += 0x10000 + ((unit - 0xD800) << 10) + (char32_t{p[1]} - 0xDC00);
            ++p;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            return "<broken UTF-16>";
        } else {
            points += unit;
        }
    }
    std::string utf8;
    for (char32_t c : points) {
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (c >> 18));
            utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

nlohmann::json narrow(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    return std::string(text);
}

// Opened and closed per call, so that the record survives a process ending
// without running destructors.
void record(const char* call, nlohmann::json args) {
    const char* path = std::getenv("BLIMMERTON_SPARKLE_RECORD");
    if (path == nullptr) {
        return;
    }
    const nlohmann::json line = {{"call", call}, {"args", std::move(args)}};
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

template <typename Fn>
void onOwnThread(Fn fn) {
    std::thread thread([&fn] {
        pthread_setname_np(pthread_self(), "Sparkle-Test");
        fn();
    });
    thread.join();
}

}  // namespace

RECORDING_SPARKLE_EXPORT void win_sparkle_set_appcast_url(const char* url) { record("set_appcast_url", {narrow(url)}); }

RECORDING_SPARKLE_EXPORT void win_sparkle_set_app_details(const char16_t* companyName, const char16_t* appName,
                                                          const char16_t* appVersion) {
    record("set_app_details", {decodeWide(companyName), decodeWide(appName), decodeWide(appVersion)});
}

RECORDING_SPARKLE_EXPORT int win_sparkle_set_dsa_pub_pem(const char* dsaPubPem) {
    record("set_dsa_pub_pem", {narrow(dsaPubPem)});
    return 1;
}

RECORDING_SPARKLE_EXPORT void win_sparkle_set_can_shutdown_callback(CanShutdownCallback callback) {
    canShutdownCallback = callback;
    record("set_can_shutdown_callback", {callback != nullptr});
}

RECORDING_SPARKLE_EXPORT void win_sparkle_set_shutdown_request_callback(ShutdownRequestCallback callback) {
    shutdownRequestCallback = callback;
    record("set_shutdown_request_callback", {callback != nullptr});
}

RECORDING_SPARKLE_EXPORT void win_sparkle_init() { record("init", nlohmann::json::array()); }

RECORDING_SPARKLE_EXPORT void win_sparkle_check_update_without_ui() {
    record("check_update_without_ui", nlohmann::json::array());
}

RECORDING_SPARKLE_EXPORT void win_sparkle_cleanup() { record("cleanup", nlohmann::json::array()); }

// Controls for the tests; not part of the library's interface.

RECORDING_SPARKLE_EXPORT CanShutdownCallback recording_sparkle_can_shutdown_callback() { return canShutdownCallback; }

RECORDING_SPARKLE_EXPORT ShutdownRequestCallback recording_sparkle_shutdown_request_callback() {
    return shutdownRequestCallback;
}

// Asks the launcher from this library's own thread; -1 when no callback is set.
RECORDING_SPARKLE_EXPORT int recording_sparkle_ask_can_shutdown() {
    int answer = -1;
    onOwnThread([&answer] {
        if (CanShutdownCallback callback = canShutdownCallback) {
            answer = callback();
        }
    });
    return answer;
}

RECORDING_SPARKLE_EXPORT void recording_sparkle_request_shutdown() {
    onOwnThread([] {
        if (ShutdownRequestCallback callback = shutdownRequestCallback) {
            callback();
        }
    });
}
