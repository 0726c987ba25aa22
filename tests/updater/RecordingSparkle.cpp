// Stands in for the self-update library in tests: exports the same eight C
// entry points, appends every call and its arguments as one JSON line to the
// file named by BLIMMERTON_SPARKLE_RECORD, and lets a test fire the registered
// callbacks from a thread of this library's own, as the real one does: in
// process through the controls at the end, or from outside by creating the file
// named by BLIMMERTON_SPARKLE_SHUTDOWN_TRIGGER, upon which the library asks
// whether the launcher may close and, when it may, asks it to.
// Built for Windows too, as WinSparkle.dll, for the launcher's end-to-end run.
#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#if defined(_WIN32)
#define RECORDING_SPARKLE_EXPORT extern "C" __declspec(dllexport)
#else
#define RECORDING_SPARKLE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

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

void nameThisThread(const char* name) {
#if defined(_WIN32)
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set != nullptr) {
        const std::string ascii(name);
        set(GetCurrentThread(), std::wstring(ascii.begin(), ascii.end()).c_str());
    }
#else
    pthread_setname_np(pthread_self(), name);
#endif
}

template <typename Fn>
void onOwnThread(Fn fn) {
    std::thread thread([&fn] {
        nameThisThread("Sparkle-Test");
        fn();
    });
    thread.join();
}

// Watches for the trigger file from win_sparkle_init until win_sparkle_cleanup.
class TriggerWatch {
public:
    void start(std::filesystem::path trigger) {
        std::lock_guard lock(mutex_);
        if (thread_.joinable()) {
            return;
        }
        stopping_ = false;
        thread_ = std::thread([this, trigger = std::move(trigger)] { watch(trigger); });
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
            thread_.join();
        }
    }

private:
    void watch(const std::filesystem::path& trigger) {
        nameThisThread("Sparkle-Watch");
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; })) {
            std::error_code ec;
            if (std::filesystem::remove(trigger, ec)) {
                lock.unlock();
                askToShutDown();
                lock.lock();
            }
        }
    }

    static void askToShutDown();

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

TriggerWatch& triggerWatch() {
    static auto* watch = new TriggerWatch;  // never destroyed: cleanup may come at process exit
    return *watch;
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

RECORDING_SPARKLE_EXPORT void win_sparkle_init() {
    record("init", nlohmann::json::array());
    if (const char* trigger = std::getenv("BLIMMERTON_SPARKLE_SHUTDOWN_TRIGGER")) {
        triggerWatch().start(trigger);
    }
}

RECORDING_SPARKLE_EXPORT void win_sparkle_check_update_without_ui() {
    record("check_update_without_ui", nlohmann::json::array());
}

RECORDING_SPARKLE_EXPORT void win_sparkle_cleanup() {
    triggerWatch().stop();
    record("cleanup", nlohmann::json::array());
}

namespace {

void TriggerWatch::askToShutDown() {
    const CanShutdownCallback canShutdown = canShutdownCallback;
    const int answer = canShutdown != nullptr ? canShutdown() : -1;
    record("asked_can_shutdown", {answer});
    if (const ShutdownRequestCallback requestShutdown = shutdownRequestCallback; answer == 1 && requestShutdown) {
        record("requested_shutdown", nlohmann::json::array());
        requestShutdown();
    }
}

}  // namespace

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
