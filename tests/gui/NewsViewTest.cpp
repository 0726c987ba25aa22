#include <httplib.h>

#include <thread>

#include "WindowFixture.h"
#include "gui/frame/NewsText.h"
#include "gui/frame/NewsView.h"
#include "platform/Process.h"

namespace bmr::gui::test {
namespace {

TEST(NewsLinks, OnlyTheTwoSitePrefixesAreMadeAbsolute) {
    const std::string site = "https://www.blimmerton.example";
    const std::pair<std::string, std::string> cases[] = {
        {R"(<a href="/news/123">)", R"(<a href="https://www.blimmerton.example/news/123">)"},
        {R"(<a href="/news">)", R"(<a href="https://www.blimmerton.example/news">)"},
        {R"(<a href="/shop/1">)", R"(<a href="/shop/1">)"},
        {R"(<a href='/news/1'>)", R"(<a href='/news/1'>)"},
        {R"(<img src="/news/a.png">)", R"(<img src="/news/a.png">)"},
        {R"x(style="background: url('/assets/a.png')")x",
         R"x(style="background: url('https://www.blimmerton.example/assets/a.png')")x"},
        {R"x(url("/assets/a.png"))x", R"x(url("/assets/a.png"))x"},
        {R"(<a href="/news/1"><a href="/news/2">)",
         R"(<a href="https://www.blimmerton.example/news/1"><a href="https://www.blimmerton.example/news/2">)"},
    };
    for (const auto& [page, expected] : cases) {
        EXPECT_EQ(rewriteNewsLinks(page, site), expected);
    }
}

TEST(NewsText, DecodingIsStrictUtf8) {
    EXPECT_EQ(decodeStrictUtf8("Gr\xc3\xbc\xc3\x9f" "e"), QString::fromUtf8("Grüße"));
    EXPECT_EQ(decodeStrictUtf8("caf\xe9"), std::nullopt) << "Latin-1 is not guessed";
    EXPECT_EQ(decodeStrictUtf8("cut \xe2\x82"), std::nullopt);
}

// A news site on the loopback with one route per outcome.
class News : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        server.Get("/news/launcher", [](const httplib::Request& req, httplib::Response& res) {
            // The launcher's own headers stay off this request.
            const bool plain = !req.has_header("User-Agent") || req.get_header_value("User-Agent").find("GlimLauncher") ==
                                                                     std::string::npos;
            res.set_content(plain ? R"(<p>Patch day!</p><a href="/news/7">more</a>)" : "identified",
                            "text/html; charset=iso-8859-1");
        });
        server.Get("/moved/news/launcher", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/news/launcher");
        });
        server.Get("/broken/news/launcher", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("<p>error page</p>", "text/html");
        });
        server.Get("/latin1/news/launcher", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("caf\xe9", "text/html");
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] {
            platform::setCurrentThreadName("NewsSite");
            server.listen_after_bind();
        });
        // Requests would wait in the backlog, but stop() before the thread runs does
        // nothing and TearDown's join would then wait forever.
        while (!server.is_running()) {
            std::this_thread::yield();
        }
    }
    void TearDown() override {
        server.stop();
        thread.join();
        WindowFixture::TearDown();
    }
    std::string site() const { return "http://127.0.0.1:" + std::to_string(port); }

    httplib::Server server;
    std::thread thread;
    int port = 0;
};

TEST_F(News, ThePageIsFetchedOnceAndItsLinksGoToTheBrowser) {
    build(testSettings("1.5.6", site()));
    EXPECT_TRUE(panel->news->toPlainText().contains("Patch day!"));
    const QString html = panel->news->toHtml();
    EXPECT_TRUE(html.contains(QString::fromStdString(site() + "/news/7"))) << html.toStdString();

    emit panel->news->anchorClicked(QUrl(QString::fromStdString(site() + "/news/7")));
    emit panel->news->anchorClicked(QUrl("/shop/1"));
    EXPECT_EQ(opened, std::vector<std::string>{site() + "/news/7"});
}

TEST_F(News, FailuresLeaveTheViewEmpty) {
    for (const char* prefix : {"/broken", "/latin1"}) {
        SCOPED_TRACE(prefix);
        build(testSettings("1.5.6", site() + prefix));
        EXPECT_EQ(panel->news->toPlainText(), "");
    }
}

TEST_F(News, RedirectsAreFollowed) {
    build(testSettings("1.5.6", site() + "/moved"));
    EXPECT_TRUE(panel->news->toPlainText().contains("Patch day!"));
}

}  // namespace
}  // namespace bmr::gui::test
