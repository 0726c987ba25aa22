// The network layer over Schannel, under Wine, against nginx on the Linux side: only the
// bundle's CA is trusted, and the login form's POST gets its reply.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/PathText.h"
#include "common/Settings.h"
#include "net/Curl.h"
#include "net/HttpGet.h"
#include "net/LoginConnection.h"

#include "WindowsTestSupport.h"

namespace bmr {
namespace {

using namespace test;

TEST(WindowsTls, SchannelTrustsTheBundleOnly) {
    const Settings settings = windowsSettings(".", required("BMR_WIN_MIRROR"));
    // The file goes into the directory nginx serves, so the first request proves that the bundle
    // and the connection work before the second expects a refusal.
    writeFile(pathFromUtf8(required("BMR_WIN_ROOT")) / "hello.txt", "hello");
    net::GetOptions options;
    options.caBundle = settings.endpoints.caBundle;
    EXPECT_EQ(net::httpGet(required("BMR_WIN_MIRROR") + "/hello.txt", options).body, "hello");
    // Both requests share the same options. A request that returns normally reaches ADD_FAILURE;
    // pinning the code below keeps another curl error, such as a refused connection, from passing
    // as a rejected certificate.
    try {
        net::httpGet(required("BMR_WIN_OTHER_CA_URL") + "/hello.txt", options);
        ADD_FAILURE() << "a certificate from another CA was accepted";
    } catch (const net::CurlError& e) {
        EXPECT_EQ(e.code(), CURLE_PEER_FAILED_VERIFICATION) << e.what();
    }
}

TEST(WindowsTls, LoginFormPostOverSchannel) {
    net::LoginEndpoint endpoint;
    endpoint.host = "localhost";
    endpoint.port = std::stoi(required("BMR_WIN_PORT"));
    endpoint.target = "/api/login?format=json";
    endpoint.caBundle = required("BMR_WIN_CA");
    net::LoginConnection connection(endpoint);
    // The body is passed already form-encoded, matching the header, and the reply is read only
    // after the post.
    connection.post({"Content-Type: application/x-www-form-urlencoded"}, "username=spieler&password=geheim");
    const net::LoginReply reply = connection.readReply();
    EXPECT_FALSE(reply.noStatusLine);
    EXPECT_EQ(reply.status, 200);
    // The comparison is on exact text, spaces included, and an absent body differs from an empty
    // one.
    EXPECT_EQ(reply.body, std::optional<std::string>(R"({"success": "true", "playcookie": "wine-cookie"})"));
}

}  // namespace
}  // namespace bmr
