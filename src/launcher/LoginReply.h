#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "net/LoginConnection.h"

namespace bmr {

// What a login reply says before any state looks at its members.
struct LoginReplyReading {
    enum Kind {
        AccountServerDown,  // no status line, or 503
        NotOk,              // another status than 200; `status` holds it
        NotJson,            // 200 with a body that is missing, cut short or no JSON
        Parsed,             // 200 with a JSON object in `json`
    };
    Kind kind = AccountServerDown;
    long status = 0;
    nlohmann::ordered_json json;
};

// Throws FormatError for a body that is JSON but not an object.
LoginReplyReading readLoginReply(const net::LoginReply& reply);

// A text member of the login reply; null counts as absent. A value of another kind is
// handed on as its JSON text rather than ending the worker over a banner of 42.
std::optional<std::string> textMember(const nlohmann::ordered_json& reply, const char* name);

// `success` as text ("false" when absent); nullopt when it is not text, so that a JSON
// true matches none of the outcomes.
std::optional<std::string> successOf(const nlohmann::ordered_json& reply);

// Seconds to wait in the queue (5 when absent): a number cut toward zero, or a text
// holding a whole number. Throws FormatError otherwise or when it does not fit.
std::int64_t etaOf(const nlohmann::ordered_json& reply);

}  // namespace bmr
