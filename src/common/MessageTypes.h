#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace bmr {

// Type codes of the launcher messages that travel from the worker to the window.
inline constexpr std::int64_t LAUNCHER_ERROR = 0;
inline constexpr std::int64_t LAUNCHER_VERSION_UPDATE = 1;
inline constexpr std::int64_t LAUNCHER_REQUEST_TFA = 2;
inline constexpr std::int64_t LAUNCHER_STATUS = 3;
inline constexpr std::int64_t LAUNCHER_PROGRESS = 4;
inline constexpr std::int64_t LAUNCHER_PLAY_RETRY = 5;
inline constexpr std::int64_t LAUNCHER_ENABLE_CONTROLS = 6;
inline constexpr std::int64_t LAUNCHER_CLEAR_PASSWORD = 7;
inline constexpr std::int64_t LAUNCHER_SAVE_USER = 8;
inline constexpr std::int64_t LAUNCHER_HIDE = 997;
inline constexpr std::int64_t LAUNCHER_SHOW = 998;
inline constexpr std::int64_t LAUNCHER_EXIT = 999;

// One payload value: null, text, integer or flag.
using Value = std::variant<std::monostate, std::string, std::int64_t, bool>;

std::string toDisplayText(const Value& v);

// A launcher message travels either as a bare type code or as a sequence whose
// first element is the type code.
class LauncherMessage {
public:
    LauncherMessage(std::int64_t bareType) : data_(bareType) {}  // NOLINT(google-explicit-constructor)
    explicit LauncherMessage(std::vector<Value> sequence) : data_(std::move(sequence)) {}

    template <typename... Payload>
    static LauncherMessage make(std::int64_t type, Payload&&... payload) {
        return LauncherMessage(std::vector<Value>{Value(type), Value(std::forward<Payload>(payload))...});
    }

    // The type code: the bare integer, or the first element of a non-empty
    // sequence when that element is an integer.
    std::optional<std::int64_t> typeCode() const;
    // Payload values after the type code; empty for a bare message.
    std::size_t payloadSize() const;
    const Value& payload(std::size_t i) const;
    bool isBare() const { return std::holds_alternative<std::int64_t>(data_); }

    bool operator==(const LauncherMessage&) const = default;

private:
    std::variant<std::int64_t, std::vector<Value>> data_;
};

std::string toDebugText(const LauncherMessage& m);

// LAUNCHER_EXIT, or a LAUNCHER_ERROR whose fatal flag is true: the window closes after
// it, so no flush of stale messages may drop it.
bool endsProcess(const LauncherMessage& m);

// Reply values travel from the window to the worker and carry no type code.
struct Credentials {
    std::string username;
    std::string password;
    bool rememberMe = false;
    bool operator==(const Credentials&) const = default;
};

// monostate: "no value" (a cancelled two-step dialog); string: a two-step code;
// bool: the retry answer.
using Reply = std::variant<std::monostate, Credentials, std::string, bool>;

}  // namespace bmr
