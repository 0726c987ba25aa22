#pragma once

// Replies of a scripted TLS mirror for downloads that break off and continue: whole bodies,
// bodies cut short, parts of a body, and the Range header a request carried.

#include <optional>
#include <random>
#include <string>

#include "PatcherTestSupport.h"
#include "support/ScriptedTlsServer.h"

namespace bmr::test {

using Action = ScriptedTlsServer::Action;

inline std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(gen() & 0xff);
    }
    return s;
}

inline std::string bzip2Fast(const std::string& content) {
    TempDir dir;
    writeFile(dir.path() / "in", content);
    runProgram({"bzip2", "-1", "-c", (dir.path() / "in").string()}, dir.path() / "out");
    return readFile(dir.path() / "out");
}

inline std::string headers(const std::string& status, std::size_t length, const std::string& extra = "") {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(length) + "\r\n" + extra +
           "Connection: close\r\n\r\n";
}

inline Action headReply(std::size_t length) { return ScriptedTlsServer::raw(headers("200 OK", length)); }
inline Action whole(const std::string& body) { return ScriptedTlsServer::raw(headers("200 OK", body.size()) + body); }
// Announces the whole body, sends its first n bytes, hangs up.
inline Action cutAt(const std::string& body, std::size_t n) {
    return ScriptedTlsServer::raw(headers("200 OK", body.size()) + body.substr(0, n));
}
// The bytes of body from `first` on, labelled as a part of a body of `total` bytes.
inline Action part(const std::string& body, std::size_t first, std::size_t total) {
    const std::string rest = body.substr(first);
    return ScriptedTlsServer::raw(headers("206 Partial Content", rest.size(),
                                          "Content-Range: bytes " + std::to_string(first) + "-" +
                                              std::to_string(first + rest.size() - 1) + "/" + std::to_string(total) +
                                              "\r\n") +
                                  rest);
}

inline std::optional<std::string> rangeOf(const ScriptedTlsServer::Request& request) {
    const auto at = request.head.find("\r\nRange: ");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const auto end = request.head.find("\r\n", at + 2);
    return request.head.substr(at + 9, end - at - 9);
}

}  // namespace bmr::test
