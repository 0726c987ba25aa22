// The account host's login reply as the login states read it. The first line stands
// for what the connection saw of the status line ("none" when nothing came, else the
// status code); the rest, when there is a newline, is the body.

#include <charconv>

#include "FuzzInput.h"
#include "common/Errors.h"
#include "launcher/LoginReply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bmr;
    const auto [first, rest] = fuzz::splitFirstLine(fuzz::asText(data, size));
    net::LoginReply reply;
    if (first == "none") {
        reply.noStatusLine = true;
    } else {
        const auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), reply.status);
        if (ec != std::errc() || end != first.data() + first.size()) {
            return -1;  // not an input this target means
        }
    }
    if (rest) {
        reply.body = std::string(*rest);
    }
    try {
        const LoginReplyReading reading = readLoginReply(reply);
        if (reading.kind != LoginReplyReading::Parsed) {
            return 0;
        }
        // Every member a login state reads, the way it reads it.
        (void)successOf(reading.json);
        for (const char* member : {"cookie", "gameserver", "banner", "responseToken", "queueToken"}) {
            (void)textMember(reading.json, member);
        }
        (void)etaOf(reading.json);
    } catch (const TracedError&) {
        // A clear refusal of the reply: what the launcher's containment reports.
    }
    return 0;
}
