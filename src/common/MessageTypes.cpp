/*
 * Reads launcher messages in both their forms, a bare code or a sequence led by its code, so that
 * callers need not look at the variant. typeCode, payloadSize and payload do the unpacking, and
 * toDebugText and endsProcess are built on them. Payload indexes start after the code.
 */
#include "common/MessageTypes.h"

#include <stdexcept>

namespace bmr {

std::string toDisplayText(const Value& v) {
    struct Visitor {
        std::string operator()(std::monostate) const { return "None"; }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
    };
    return std::visit(Visitor{}, v);
}

std::optional<std::int64_t> LauncherMessage::typeCode() const {
    if (const auto* bare = std::get_if<std::int64_t>(&data_)) {
        return *bare;
    }
    // An empty sequence, or one whose first element is not an integer, has no type code.
    const auto& seq = std::get<std::vector<Value>>(data_);
    if (!seq.empty()) {
        if (const auto* code = std::get_if<std::int64_t>(&seq.front())) {
            return *code;
        }
    }
    return std::nullopt;
}

std::size_t LauncherMessage::payloadSize() const {
    if (isBare()) {
        return 0;
    }
    const auto& seq = std::get<std::vector<Value>>(data_);
    return seq.empty() ? 0 : seq.size() - 1;
}

const Value& LauncherMessage::payload(std::size_t i) const {
    if (i >= payloadSize()) {
        throw std::out_of_range("launcher message has no payload value " + std::to_string(i));
    }
    // Skips the code: in (3, "text"), payload(0) is element 1.
    return std::get<std::vector<Value>>(data_)[i + 1];
}

std::string toDebugText(const LauncherMessage& m) {
    if (m.isBare()) {
        return std::to_string(*m.typeCode());
    }
    std::string out = "(";
    const auto code = m.typeCode();
    out += code ? std::to_string(*code) : "?";
    for (std::size_t i = 0; i < m.payloadSize(); ++i) {
        out += ", ";
        const Value& v = m.payload(i);
        out += std::holds_alternative<std::string>(v) ? "'" + toDisplayText(v) + "'" : toDisplayText(v);
    }
    return out + ")";
}

bool endsProcess(const LauncherMessage& m) {
    const auto code = m.typeCode();
    // An empty optional compares unequal to any code, so a message without one never ends the
    // process.
    if (code == LAUNCHER_EXIT) {
        return true;
    }
    if (code != LAUNCHER_ERROR || m.payloadSize() < 2) {
        return false;
    }
    // The flag is the second payload value, as in (0, "text", true); an integer 1 there does not
    // count as fatal.
    const auto* fatal = std::get_if<bool>(&m.payload(1));
    return fatal != nullptr && *fatal;
}

}  // namespace bmr
