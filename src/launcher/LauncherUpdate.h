#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/MessageTypes.h"

namespace bmr {

struct DescriptorFetch {
    enum Outcome { Unreachable, NotJson, Parsed };
    Outcome outcome = Unreachable;
    nlohmann::ordered_json json;
};

struct DescriptorFetchOptions {
    std::string caBundle;
    std::chrono::milliseconds connectTimeout;
    std::chrono::milliseconds totalTimeout;
};

// Unreachable covers no reply, a failed TLS check, a time-out and every status
// outside 200-299; NotJson a body that cannot be read or parsed.
DescriptorFetch fetchLauncherDescriptor(const std::string& url, const DescriptorFetchOptions& options);

// The body of a 2xx reply: Parsed, or NotJson when it does not parse.
DescriptorFetch readDescriptorBody(const std::string& body);

struct LauncherDescriptor {
    std::string version;  // "0.0.0" when absent, so no update is offered
    Value rnotes;         // text, or null when absent
    std::string update;   // the download page
};

// Reads the first element of the descriptor array. Throws FormatError when the
// document does not have that shape.
LauncherDescriptor readLauncherDescriptor(const nlohmann::ordered_json& json, const std::string& defaultDownload);

// Compares dotted versions piece by piece as whole numbers. nullopt when the piece
// counts differ; throws FormatError for a piece that is no whole number where the
// comparison reaches it.
std::optional<bool> compareVersions(const std::string& candidate, const std::string& own);

}  // namespace bmr
