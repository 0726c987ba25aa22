// The demo service as the launcher's tests and the demo script meet it: a separate
// process, started with a state directory, reached over real TLS.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "patcher/Bsdiff40.h"
#include "patcher/ReadOnlyFile.h"
#include "platform/Process.h"
#include "support/Files.h"
#include "support/ServiceProcess.h"

extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using bmr::test::readFile;
using bmr::test::writeFile;
const auto sha1 = bmr::test::sha1Hex;

// Runs a command line through the shell; the tests use it for Debian's bzip2.
void shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Unpacks through the bzip2 program, so the hashes checked on the result do not depend on the
// launcher's own decoder. Each call overwrites in.bz2 and out in scratch, so two calls must not
// share a directory at the same time.
std::string bunzip(const std::string& compressed, const fs::path& scratch) {
    writeFile(scratch / "in.bz2", compressed);
    shell("bzip2 -dc '" + (scratch / "in.bz2").string() + "' > '" + (scratch / "out").string() + "'");
    return readFile(scratch / "out");
}

// mkdtemp replaces the X's in the buffer itself, so pattern holds the name of the new directory
// afterwards. The caller has to remove it.
fs::path makeTempDir(const std::string& tag) {
    std::string pattern = (fs::temp_directory_path() / ("bmr-demo-" + tag + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

struct Url {
    int port = 0;
    std::string path;
};

Url parseUrl(const std::string& url) {
    std::smatch m;
    static const std::regex form(R"(^https://localhost:(\d+)(/.*)?$)");
    if (!std::regex_match(url, m, form)) {
        throw std::runtime_error("unexpected address " + url);
    }
    // base_ has no path, so its second group does not match and the path becomes "/".
    return {std::stoi(m[1].str()), m[2].matched ? m[2].str() : "/"};
}

// Gives a test its own service process and scratch directory over one shared state directory. A
// test calls start() before it uses the request helpers, because base_ and scratch_ are set there
// and client() needs the CA in the state directory.
class DemoServiceTest : public ::testing::Test {
protected:
    // One state directory in the build tree for every test process: the content and
    // the CA are made by whichever test starts first and reused by the others, the way
    // a second start of the service reuses them.
    static void SetUpTestSuite() {
        state_ = new fs::path(BMR_DEMO_TEST_STATE);
        bmr::test::ServiceProcess init(BMR_DEMO_SERVICE, {"--state-dir", state_->string(), "--init"});
        // The long limit leaves time for the run that has to make the content and the CA; later
        // runs find them in place.
        init.waitFor(std::regex("^ca "), std::chrono::seconds(120));
        ASSERT_EQ(init.stop(), 0) << init.console();
    }
    static void TearDownTestSuite() {
        // Frees the path object and leaves the directory on disk, where the other test processes
        // find it again.
        delete state_;
        state_ = nullptr;
    }

    void TearDown() override {
        // The service is stopped before its scratch files go. scratch_ is still empty if start()
        // threw before making a directory.
        service_.reset();
        if (!scratch_.empty()) {
            fs::remove_all(scratch_);
        }
    }

    bmr::test::ServiceProcess& start(std::vector<std::string> flags = {}) {
        // Port 0 lets the system pick a free port, so test processes can run side by side; the
        // port really taken is read from the "ready" line below.
        std::vector<std::string> args{"--state-dir", state_->string(), "--port", "0"};
        args.insert(args.end(), flags.begin(), flags.end());
        // The new process is started before the assignment ends the old one, so a test that
        // restarts the service resets service_ first.
        service_ = std::make_unique<bmr::test::ServiceProcess>(BMR_DEMO_SERVICE, args);
        std::smatch ready = service_->waitFor(std::regex(R"(^ready (https://localhost:\d+)$)"));
        // An empty match means the line never came; the console text in the exception then shows
        // why.
        if (ready.empty()) {
            throw std::runtime_error("the demo service did not get ready:\n" + service_->console());
        }
        base_ = ready[1].str();
        scratch_ = makeTempDir("scratch");
        return *service_;
    }

    static std::unique_ptr<httplib::SSLClient> client(int port) {
        auto c = std::make_unique<httplib::SSLClient>("localhost", port);
        // Trusts the CA in the state directory and verifies the server against it, so a request
        // also tests the service's certificate. A certificate that does not fit shows up as a
        // failed request, not as a status.
        c->set_ca_cert_path((*state_ / "tls" / "ca.pem").c_str());
        c->enable_server_certificate_verification(true);
        // The short limits turn a mirror that stalls into a failed request instead of a hanging
        // test.
        c->set_connection_timeout(5);
        c->set_read_timeout(5);
        return c;
    }

    // The result is empty when no answer came at all; an answer such as 503 still counts as a
    // result. Callers therefore check the result before its status.
    httplib::Result get(const std::string& url) {
        const Url u = parseUrl(url);
        return client(u.port)->Get(u.path.c_str());
    }

    // Throws where a test would use ASSERT, because ASSERT macros return without a value and
    // cannot stand in a function that returns one. GoogleTest reports the exception as a failure
    // of the running test.
    json getJson(const std::string& url) {
        auto res = get(url);
        if (!res || res->status != 200) {
            throw std::runtime_error("GET " + url + " failed");
        }
        return json::parse(res->body);
    }

    // The form fields choose the kind of login: username and password, appToken with authToken,
    // queueToken, or cookie.
    httplib::Result login(const httplib::Params& fields) {
        return client(parseUrl(base_).port)->Post("/api/login?format=json", fields);
    }

    // For logins expected to be answered with 200. A refused login is one of those too, with
    // success "false"; a 503 makes this throw, so the test of the busy account uses login()
    // itself.
    json loginJson(const httplib::Params& fields) {
        auto res = login(fields);
        if (!res || res->status != 200) {
            throw std::runtime_error("login POST failed");
        }
        return json::parse(res->body);
    }

    static inline fs::path* state_ = nullptr;
    std::unique_ptr<bmr::test::ServiceProcess> service_;
    std::string base_;
    fs::path scratch_;
};

// Every file the manifest lists for Linux, as a launcher would find it after
// preparing the demo installation.
TEST_F(DemoServiceTest, ManifestMatchesServedCopiesAndTheInstallationHoldsEveryCase) {
    start();
    const fs::path install = scratch_ / "install";
    bmr::test::ServiceProcess prepare(BMR_DEMO_SERVICE,
                                      {"--state-dir", state_->string(), "--prepare-install", install.string()});
    ASSERT_FALSE(prepare.waitFor(std::regex("^ca ")).empty()) << prepare.console();
    ASSERT_EQ(prepare.stop(), 0);

    // Both addresses must give the same list, and without fault flags it holds a single mirror.
    // Its trailing slash matters, because file names are appended to it directly.
    const json mirrors = getJson(base_ + "/api/mirrors");
    ASSERT_EQ(mirrors, getJson(base_ + "/mirrors.txt"));
    ASSERT_EQ(mirrors, json::array({base_ + "/patches/"}));
    const json manifest = getJson(base_ + "/content/patchmanifest.txt");

    // A file falls into exactly one of these five groups, and the checks at the end want at least
    // one in each, so that the demo installation shows every case.
    int current = 0, patchable = 0, unpatchable = 0, missing = 0, notForLinux = 0;
    for (const auto& [name, entry] : manifest.items()) {
        SCOPED_TRACE(name);
        const fs::path installed = install / name;
        const auto& only = entry.at("only");
        // A file not meant for Linux must not be installed, and it is left out before the download
        // checks.
        if (std::find(only.begin(), only.end(), "linux") == only.end()) {
            ++notForLinux;
            EXPECT_FALSE(fs::exists(installed));
            continue;
        }
        // A null "dl" means the copy is served under the file's own manifest name.
        const std::string dl = entry.at("dl").is_null() ? name : entry.at("dl").get<std::string>();
        auto copy = get(base_ + "/patches/" + dl);
        ASSERT_TRUE(copy);
        ASSERT_EQ(copy->status, 200);
        // compHash covers the compressed bytes as served, hash the content after unpacking.
        EXPECT_EQ(sha1(copy->body), entry.at("compHash"));
        EXPECT_EQ(sha1(bunzip(copy->body, scratch_)), entry.at("hash"));

        // The order of these branches matters: a missing file cannot be hashed, and a file that
        // already has the newest hash counts as current before its patches are looked at. The hash
        // in have stays in scope for the branches that follow.
        if (!fs::exists(installed)) {
            ++missing;
            EXPECT_FALSE(fs::exists(installed.parent_path())) << "a missing file's directory is missing too";
        } else if (const std::string have = sha1(readFile(installed)); have == entry.at("hash")) {
            ++current;
        } else if (entry.at("patches").contains(have)) {
            ++patchable;
        } else {
            ++unpatchable;
        }
    }
    EXPECT_GE(current, 1);
    EXPECT_GE(patchable, 1);
    EXPECT_GE(unpatchable, 1);
    EXPECT_GE(missing, 1);
    EXPECT_GE(notForLinux, 1);
}

TEST_F(DemoServiceTest, PatchesApplyToTheNewestContent) {
    start();
    const fs::path install = scratch_ / "install";
    bmr::test::ServiceProcess prepare(BMR_DEMO_SERVICE,
                                      {"--state-dir", state_->string(), "--prepare-install", install.string()});
    prepare.waitFor(std::regex("^ca "));
    ASSERT_EQ(prepare.stop(), 0);

    const json manifest = getJson(base_ + "/content/patchmanifest.txt");
    int applied = 0;
    for (const auto& [name, entry] : manifest.items()) {
        SCOPED_TRACE(name);
        const fs::path installed = install / name;
        // Passes over missing files and those with no patch from their present content, which
        // includes the current ones unless the manifest lists a patch from the newest hash.
        if (!fs::exists(installed) || !entry.at("patches").contains(sha1(readFile(installed)))) {
            continue;
        }
        // Patches are keyed by the SHA-1 of the content they start from, so the installed file's
        // hash picks its patch.
        const json& descriptor = entry.at("patches").at(sha1(readFile(installed)));
        auto compressed = get(base_ + "/patches/" + descriptor.at("filename").get<std::string>());
        ASSERT_TRUE(compressed);
        ASSERT_EQ(compressed->status, 200);
        EXPECT_EQ(sha1(compressed->body), descriptor.at("compPatchHash"));
        const std::string patch = bunzip(compressed->body, scratch_);
        // BSDIFF40 is the eight-byte magic that opens a bsdiff patch. The two hashes around it
        // cover the compressed and the unpacked patch.
        EXPECT_EQ(patch.substr(0, 8), "BSDIFF40");
        EXPECT_EQ(sha1(patch), descriptor.at("patchHash"));

        // The launcher's own applier, on the patches the demo made with bsdiff.
        std::string patched;
        const bmr::MemorySource patchBytes(patch);
        const bmr::ReadOnlyFile old(installed);
        // The applier hands over its output in pieces, in order, so appending them gives the whole
        // new file, which must have the manifest's newest hash.
        bmr::applyBsdiff40(patchBytes, old, [&patched](std::string_view piece) { patched.append(piece); });
        EXPECT_EQ(sha1(patched), entry.at("hash"));
        ++applied;
    }
    // Without this the test would also pass when the loop found nothing to patch.
    EXPECT_GE(applied, 1);
}

TEST_F(DemoServiceTest, PasswordLoginsAnswerAsEachAccountShows) {
    bmr::test::ServiceProcess& service = start();
    // One login and the answer expected. success is a string, since the service also answers
    // "partial" and "delayed"; it stays empty for the 503 row, whose body is not read.
    struct Case {
        std::string user, password;
        int status;
        std::string success;
        bool banner;
    };
    const std::vector<Case> cases = {
        {"player", "blimmer", 200, "true", false},    {"player", "not-the-password-71", 200, "false", false},
        {"nobody", "blimmer", 200, "false", false},   {"locked", "blimmer", 200, "false", true},
        {"busy", "blimmer", 503, "", false},          {"twostep", "blimmer", 200, "partial", true},
        {"queued", "blimmer", 200, "delayed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + " / " + c.password);
        auto res = login({{"username", c.user}, {"password", c.password}, {"persistent", "false"}});
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, c.status);
        if (c.status != 200) {
            continue;
        }
        const json reply = json::parse(res->body);
        EXPECT_EQ(reply.at("success"), c.success);
        // Compares presence both ways, so a banner on an account that should show none fails as
        // well.
        EXPECT_EQ(reply.contains("banner"), c.banner);
        if (c.success == "true") {
            EXPECT_FALSE(reply.at("cookie").get<std::string>().empty());
            EXPECT_FALSE(reply.at("gameserver").get<std::string>().empty());
        }
    }
    // The wrong password is a text that would hardly appear by chance, so finding it means the
    // service logged a login's fields. The check comes last to cover every row.
    EXPECT_EQ(service.console().find("not-the-password-71"), std::string::npos);
}

TEST_F(DemoServiceTest, TwoStepQueueAndCookieLoginsCompleteAndNothingSecretIsLogged) {
    bmr::test::ServiceProcess& service = start();
    std::vector<std::string> cookies;

    const json partial = loginJson({{"username", "twostep"}, {"password", "blimmer"}, {"persistent", "true"}});
    ASSERT_EQ(partial.at("success"), "partial");
    // The code is printed on the service's console, not sent in the reply, so the test reads it
    // there as a player would.
    std::smatch code = service.waitFor(std::regex(R"(two-step code for "twostep": (\d{6}))"));
    ASSERT_FALSE(code.empty()) << service.console();
    // The responseToken of the first step goes back as authToken, which ties the code to that
    // login.
    const json afterCode =
        loginJson({{"appToken", code[1].str()}, {"authToken", partial.at("responseToken").get<std::string>()}});
    ASSERT_EQ(afterCode.at("success"), "true");
    cookies.push_back(afterCode.at("cookie"));

    // Begins a second two-step login so that the wrong code comes with a fresh token; otherwise a
    // refusal could be due to a token already used.
    const json wrongCode = [&] {
        const json again = loginJson({{"username", "twostep"}, {"password", "blimmer"}, {"persistent", "false"}});
        return loginJson({{"appToken", "not-a-code"}, {"authToken", again.at("responseToken").get<std::string>()}});
    }();
    EXPECT_EQ(wrongCode.at("success"), "false");

    json reply = loginJson({{"username", "queued"}, {"password", "blimmer"}, {"persistent", "false"}});
    std::vector<std::string> outcomes;
    // Each delayed reply carries the queueToken for the next request. The first login and the
    // first token give "delayed", the second token gives "true". The limit of five ends the loop
    // if the queue never lets the player in, and the comparison below then fails.
    while (reply.at("success") == "delayed" && outcomes.size() < 5) {
        outcomes.push_back("delayed");
        EXPECT_GT(reply.at("eta").get<int>(), 0);
        reply = loginJson({{"queueToken", reply.at("queueToken").get<std::string>()}});
    }
    outcomes.push_back(reply.at("success"));
    EXPECT_EQ(outcomes, (std::vector<std::string>{"delayed", "delayed", "true"}));
    cookies.push_back(reply.at("cookie"));

    // One cookie comes from a login with persistent "true", the other from one with "false"; both
    // must log in without a password.
    for (const std::string& cookie : cookies) {
        const json back = loginJson({{"cookie", cookie}});
        EXPECT_EQ(back.at("success"), "true");
        EXPECT_FALSE(back.at("gameserver").get<std::string>().empty());
    }
    std::string forged = cookies.front();
    // Changes the last character to one that surely differs: '0' becomes '1', anything else
    // becomes '0'.
    forged.back() = forged.back() == '0' ? '1' : '0';
    EXPECT_EQ(loginJson({{"cookie", forged}}).at("success"), "false");

    // Taken after all the logins, so the searches below cover the passwords, cookies and tokens of
    // the whole test.
    const std::string console = service.console();
    EXPECT_EQ(console.find("blimmer"), std::string::npos);
    EXPECT_EQ(console.find("password="), std::string::npos);
    for (const std::string& cookie : cookies) {
        EXPECT_EQ(console.find(cookie), std::string::npos);
    }
    EXPECT_EQ(console.find(partial.at("responseToken").get<std::string>()), std::string::npos);
}

TEST_F(DemoServiceTest, SavedCookiesStayGoodAfterARestart) {
    start();
    const std::string ca = readFile(*state_ / "tls" / "ca.pem");
    const json first = loginJson({{"username", "player"}, {"password", "blimmer"}, {"persistent", "true"}});
    // Ends the first service before the second starts, so what the second knows can come only from
    // the state directory.
    service_.reset();

    start();
    // A new CA would break the trust of launchers that already hold the old one, so the file must
    // stay the same byte for byte.
    EXPECT_EQ(readFile(*state_ / "tls" / "ca.pem"), ca);
    EXPECT_EQ(loginJson({{"cookie", first.at("cookie").get<std::string>()}}).at("success"), "true");
}

TEST_F(DemoServiceTest, FaultFlagsPutADeadAndACuttingMirrorBeforeTheGoodOne) {
    start({"--dead-mirror", "--cutting-mirror"});
    const json mirrors = getJson(base_ + "/api/mirrors");
    // The order is part of the check: index 0 is the dead mirror, 1 the cutting one and 2 the good
    // one.
    ASSERT_EQ(mirrors.size(), 3u);
    EXPECT_EQ(mirrors[2], base_ + "/patches/");
    const json manifest = getJson(base_ + "/content/patchmanifest.txt");
    const auto first = manifest.begin();
    const std::string name = first.key();
    const json& entry = first.value();
    const std::string dl = entry.at("dl").is_null() ? name : entry.at("dl").get<std::string>();

    EXPECT_FALSE(get(mirrors[0].get<std::string>() + dl)) << "nothing listens on the dead mirror";

    const Url cut = parseUrl(mirrors[1].get<std::string>() + dl);
    auto head = client(cut.port)->Head(cut.path.c_str());
    auto whole = get(mirrors[2].get<std::string>() + dl);
    ASSERT_TRUE(head);
    ASSERT_TRUE(whole);
    // The cutting mirror must announce the full length, so that the missing bytes can be noticed.
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(whole->body.size()));
    EXPECT_EQ(sha1(whole->body), entry.at("compHash"));
    auto broken = client(cut.port)->Get(cut.path.c_str());
    // The client may report a cut transfer as an error or hand over the short body; both count.
    // The empty result is tested first because its body must not be read.
    EXPECT_TRUE(!broken || broken->body.size() < whole->body.size()) << "the cutting mirror delivered it all";

    // Patches come whole from the cutting mirror: the launcher takes them from the first mirror only.
    const std::string patchName = entry.at("patches").begin()->at("filename");
    auto patch = get(mirrors[1].get<std::string>() + patchName);
    ASSERT_TRUE(patch);
    EXPECT_EQ(sha1(patch->body), entry.at("patches").begin()->at("compPatchHash"));
}

}  // namespace
