// The patcher's shared client against loopback servers: what counts as a transport
// failure, caps, redirects, TLS trust and connection reuse across threads.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "../patcher/PatcherTestSupport.h"
#include "common/Errors.h"
#include "support/TlsServer.h"
#include "net/HttpGet.h"
#include "net/PatcherHttpClient.h"
#include "net/Url.h"

namespace bmr::test {
namespace {

class ClientFaults : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = server_.server();
        s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("{\"ua\":\"" + req.get_header_value("User-Agent") + "\",\"version\":\"" + req.version + "\"}",
                            "application/json");
        });
        s.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
                static const std::string block(65536, 'e');
                return sink.write(block.data(), block.size());
            });
        });
        s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                    return sink.write("first bytes", 11);
                }
                // Then a body that ends well: a client that waits the stall out gets no error.
                server_.stallReleased(std::chrono::seconds(30));
                sink.write(" and the rest", 13);
                sink.done();
                return true;
            });
        });
        s.Get("/to-file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
        s.Get("/to-echo", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });
        s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
        server_.start();
    }

    ScriptedServer server_;
    // Closed before the server stops, so the server does not wait out a kept-alive connection.
    net::PatcherHttpClient client_{{.userAgent = "GlimLauncher/9.9 (linux)", .caBundle = {}}};
};

TEST_F(ClientFaults, SendsTheUserAgentOverHttp11AndFollowsRedirects) {
    const auto reply = client_.getJson(server_.url() + "/to-echo");
    EXPECT_EQ(reply.at("ua"), "GlimLauncher/9.9 (linux)");
    EXPECT_EQ(reply.at("version"), "HTTP/1.1");
}

TEST_F(ClientFaults, TransportFailures) {
    const std::string base = server_.url();
    const auto ignore = [](std::string_view) {};
    // Each of these must be a TransportError, so that the caller drops the mirror.
    EXPECT_THROW(client_.getJson(base + "/missing"), TransportError);
    EXPECT_THROW(client_.head(base + "/missing"), TransportError);
    EXPECT_THROW(client_.getStreamed(base + "/missing", ignore), TransportError);
    EXPECT_THROW(client_.getStreamed(base + "/to-file", ignore), TransportError);
    EXPECT_THROW(client_.getStreamed(base + "/loop", ignore), TransportError);
    EXPECT_THROW(client_.getStreamed(base + "/endless", ignore, 1 << 20), TransportError);
    EXPECT_THROW(client_.getJson(base + "/endless"), TransportError);  // the 64 MiB document cap
    EXPECT_THROW(client_.getJson("http://127.0.0.1:" + std::to_string(deadPort()) + "/"), TransportError);
    // An error in the caller's piece handler comes back unchanged.
    EXPECT_THROW(client_.getStreamed(base + "/echo", [](std::string_view) { throw FormatError("bad piece"); }),
                 FormatError);
    client_.close();
    EXPECT_THROW(client_.head(base + "/echo"), TransportError);
}

TEST_F(ClientFaults, StalledTransferIsAbandoned) {
    // A stall limit of one second against a stall of 30 s, after which the body would end
    // well: the failure can only come from the limit.
    net::PatcherHttpClient client({.userAgent = "ua", .caBundle = {}, .stallSeconds = 1});
    std::string received;
    EXPECT_THROW(client.getStreamed(server_.url() + "/stall", [&](std::string_view p) { received.append(p); }),
                 TransportError);
    client.close();
    server_.releaseStalls();
    EXPECT_EQ(received, "first bytes");
}

// The mirror list and the manifest get no limit a file does not have: a 1 MB manifest on a
// line of 10 KB/s takes longer than any fixed time a construction could allow, and is still
// no trickle. What ends a request is connecting, a wait for data, or the floor.
TEST(PatcherClientLimits, EveryRequestEndsOnlyByConnectingStallingOrTrickling) {
    const net::PatcherHttpClient client({.userAgent = "ua", .caBundle = {}});
    EXPECT_EQ(client.requestLimits(), (net::RequestLimits{.connectTimeoutMs = 5000,
                                                          .stallSeconds = 5,
                                                          .trickleWindow = std::chrono::seconds(60),
                                                          .trickleMinBytes = 61440}));
}

TEST(MirrorAddress, ResolvesLikeRfc3986) {
    const std::tuple<const char*, const char*, const char*> rows[] = {
        {"https://m.example/patches/", "data/a.bz2", "https://m.example/patches/data/a.bz2"},
        {"https://m.example/patches", "a.bz2", "https://m.example/a.bz2"},
        {"https://m.example/x/y/index", "../a.bz2", "https://m.example/x/a.bz2"},
        {"https://m.example/patches/", "https://other.example/a.bz2", "https://other.example/a.bz2"},
        {"https://m.example/patches/", "/root.bz2", "https://m.example/root.bz2"},
    };
    for (const auto& [base, ref, expected] : rows) {
        EXPECT_EQ(net::resolveReference(base, ref), expected) << base << " + " << ref;
    }
    EXPECT_THROW(net::resolveReference("not an address", "a"), TransportError);
}

// Documents the launcher trusts as they come must never be handed from https to plain
// http by a redirect; an address that is plain http on purpose stays usable.
TEST(DocumentRedirects, NeverFromHttpsToPlainHttp) {
    TestCA ca;
    TlsServer tls(ca);
    ScriptedServer plain;
    std::string tlsDoc, plainDoc;
    const auto routes = [&](httplib::Server& s, const std::string& own) {
        s.Get("/doc", [own](const httplib::Request&, httplib::Response& res) {
            res.set_content("[\"" + own + "\"]", "application/json");
        });
        s.Get("/to-plain", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plainDoc); });
        s.Get("/to-tls", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(tlsDoc); });
    };
    routes(tls.server(), "tls");
    routes(plain.server(), "plain");
    tls.start();
    plain.start();
    tlsDoc = tls.baseUrl() + "/doc";
    plainDoc = plain.url() + "/doc";

    const std::string bundle = ca.caCertPath();
    net::PatcherHttpClient client({.userAgent = "ua", .caBundle = bundle});
    net::GetOptions get;
    get.caBundle = bundle;
    struct Row {
        std::string start;
        const char* reached;  // nullptr: refused
    };
    const Row rows[] = {
        {tls.baseUrl() + "/to-plain", nullptr},
        {tls.baseUrl() + "/to-tls", "tls"},
        {plain.url() + "/to-plain", "plain"},
        {plain.url() + "/to-tls", "tls"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.start);
        if (r.reached == nullptr) {
            EXPECT_THROW(client.getJson(r.start), TransportError);
            EXPECT_THROW(net::httpGet(r.start, get), TransportError);
        } else {
            EXPECT_EQ(client.getJson(r.start), nlohmann::ordered_json({r.reached}));
            EXPECT_EQ(net::httpGet(r.start, get).body, "[\"" + std::string(r.reached) + "\"]");
        }
    }
    // Game files are checked against the manifest's digests wherever they come from.
    std::string body;
    client.getStreamed(tls.baseUrl() + "/to-plain", [&](std::string_view piece) { body.append(piece); });
    EXPECT_EQ(body, "[\"plain\"]");
    client.close();
}

TEST(ClientTls, TrustsTheExtraRootAndReusesConnectionsAcrossThreads) {
    TestCA ca("IP:127.0.0.1");
    TempDir root;
    writeFile(root.path() / "f.bz2", std::string(1000, 'f'));
    writeFile(root.path() / "doc.json", "[\"a\"]");
    Nginx nginx(root.path(), Nginx::Tls{ca.serverCertPath(), ca.serverKeyPath()});

    net::PatcherHttpClient untrusting({.userAgent = "ua", .caBundle = {}});
    EXPECT_THROW(untrusting.getJson(nginx.url() + "/doc.json"), TransportError);

    const std::string bundle = ca.caCertPath();
    net::PatcherHttpClient client({.userAgent = "ua", .caBundle = bundle});
    EXPECT_EQ(client.getJson(nginx.url() + "/doc.json"), nlohmann::ordered_json({"a"}));
    // The certificate names 127.0.0.1, not localhost: host names are checked.
    const std::string byName = "https://localhost:" + nginx.url().substr(nginx.url().rfind(':') + 1);
    EXPECT_THROW(client.head(byName + "/f.bz2"), TransportError);

    constexpr int perThread = 50;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < perThread; ++i) {
                try {
                    if (client.head(nginx.url() + "/f.bz2").contentLength != "1000") {
                        ++failures;
                    }
                } catch (...) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    std::set<std::string> connections;
    int heads = 0;
    for (const auto& line : nginx.accessLog()) {
        if (line.find(" HEAD ") != std::string::npos) {
            ++heads;
            connections.insert(line.substr(0, line.find(' ')));
        }
    }
    EXPECT_EQ(heads, 4 * perThread);
    // Each thread has a handle of its own and keeps its connection across its requests.
    EXPECT_LE(connections.size(), 4U);
    EXPECT_EQ(client.handleCount(), 5U);  // the four threads and this one
}

}  // namespace
}  // namespace bmr::test
