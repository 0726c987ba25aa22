/*
 * Helpers for launcher tests that aim the settings at a test server, empty the outgoing message
 * queue and turn the messages into text for failure output.
 */
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "launcher/BMRLauncher.h"
#include "common/Channel.h"

namespace bmr::test {

// Settings for a Linux launcher whose every service address points at baseUrl.
inline Settings settingsFor(const std::string& baseUrl, const std::string& caBundle,
                            const std::string& systemName = "linux", const std::string& patcherBase = "./") {
    Endpoints endpoints{baseUrl, "localhost", 443, baseUrl, baseUrl, "https://status.test", caBundle};
    Environment env;
    env.systemName = systemName;
    env.patcherBase = patcherBase;
    return Settings::make(endpoints, env);
}

inline std::vector<LauncherMessage> drain(MessageQueue& queue) {
    std::vector<LauncherMessage> out;
    // Stops at the first empty result, so messages sent later are missed; call it once the sender
    // has finished.
    while (auto m = queue.tryTake()) {
        out.push_back(std::move(*m));
    }
    return out;
}

inline std::string describe(const std::vector<LauncherMessage>& messages) {
    std::string out;
    for (const auto& m : messages) {
        out += toDebugText(m) + "\n";
    }
    return out;
}

}  // namespace bmr::test
