/*
 * Runs the news pane against a small HTTP server on the loopback and checks what it shows, which
 * links it passes on and what it refuses to load. The News fixture starts the server on a thread
 * of its own before a window is built, and a test picks its route through the address prefix it
 * gives testSettings. Link clicks are emitted by hand, and the addresses let through end up in
 * opened. Link rewriting and text decoding are tested first, without window or server.
 */
#include <httplib.h>

#include <QImage>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "WindowFixture.h"
#include "gui/frame/NewsText.h"
#include "gui/frame/NewsView.h"
#include "platform/Process.h"

namespace bmr::gui::test {
namespace {

// The site is put in front of a double-quoted href starting with /news and a single-quoted url(
// starting with /assets. The same paths with the other kind of quote, in a src, or under /shop
// stay as they are. Each match in a page is rewritten, as the case with two links shows.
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
    // The bytes c3 bc are ü and c3 9f are ß. The literal is split before the e because a hex
    // escape takes in every hex digit that follows, and e is one.
    EXPECT_EQ(decodeStrictUtf8("Gr\xc3\xbc\xc3\x9f" "e"), QString::fromUtf8("Grüße"));
    EXPECT_EQ(decodeStrictUtf8("caf\xe9"), std::nullopt) << "Latin-1 is not guessed";
    // e2 82 begins a three-byte character that never ends; the result is nullopt, not the readable
    // part.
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
            // A request that names the launcher gets "identified" instead of the page, so the
            // tests looking for "Patch day!" would fail.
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
            // e9 is é in Latin-1 but an incomplete sequence in UTF-8, so this page arrives with a
            // good status and still cannot be decoded.
            res.set_content("caf\xe9", "text/html");
        });
        // Names a picture and a style sheet on the disk in every way a page can: the
        // view must show none of them (red would show through) and never read /dev/zero.
        server.Get("/hostile/news/launcher", [this](const httplib::Request&, httplib::Response& res) {
            // dir and port are read when a request arrives, which is why this route can be set up
            // before the port is known.
            const std::string red = (dir / "red.png").string();
            res.set_content("<html><head><link rel=\"stylesheet\" href=\"file://" + (dir / "red.css").string() +
                                "\"></head><body><p>Plain words</p>"
                                "<img src=\"file://" +
                                red +
                                "\" width=\"40\" height=\"40\">"
                                "<img src=\"" +
                                red +
                                "\" width=\"40\" height=\"40\">"
                                "<img src=\"red.png\">"
                                "<img src=\"/dev/zero\">"
                                "<img src=\"http://127.0.0.1:" +
                                std::to_string(port) +
                                "/red.png\">"
                                "<table background=\"red.png\" width=\"100\" height=\"40\"><tr><td>t</td></tr></table>"
                                "<div style=\"background-image: url('" +
                                red + "')\">d</div></body></html>",
                            "text/html");
        });
        server.Get("/red.png", [this](const httplib::Request&, httplib::Response& res) {
            // Counted on a server thread and read by the test, hence the atomic.
            ++pictureRequests;
            res.set_content("", "image/png");
        });
        // The system picks a free port, so runs side by side do not collide. Binding before the
        // thread starts means site() has the right port from here on.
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
        // stop() makes listen_after_bind return, and only then can join finish. The thread must be
        // joined before the fixture goes, since destroying a joinable std::thread ends the
        // process.
        server.stop();
        thread.join();
        WindowFixture::TearDown();
    }
    std::string site() const { return "http://127.0.0.1:" + std::to_string(port); }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::atomic<int> pictureRequests{0};
};

TEST_F(News, ThePageIsFetchedOnceAndItsLinksGoToTheBrowser) {
    build(testSettings("1.5.6", site()));
    EXPECT_TRUE(panel->news->toPlainText().contains("Patch day!"));
    const QString html = panel->news->toHtml();
    // The visible text of the link is just "more", so the address has to be looked for in the
    // markup.
    EXPECT_TRUE(html.contains(QString::fromStdString(site() + "/news/7"))) << html.toStdString();

    // Only web addresses reach the browser: a relative link, a file, a network share
    // or another program's protocol is ignored.
    for (const char* link : {"/shop/1", "file:///etc/passwd", "file://server/share/setup.exe", "smb://host/share",
                             "steam://run/440", "javascript:alert(1)", "mailto:a@b.example", "https:///no-host"}) {
        // Emits the signal a click would send, so addresses that are not in the page can be tried
        // too. The last one has a web scheme but no host.
        emit panel->news->anchorClicked(QUrl(link));
    }
    emit panel->news->anchorClicked(QUrl(QString::fromStdString(site() + "/news/7")));
    // Exactly one entry: the eight links above must have added nothing.
    EXPECT_EQ(opened, std::vector<std::string>{site() + "/news/7"});
}

TEST_F(News, ThePageLoadsNothingBesidesItsOwnMarkup) {
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString((dir / "red.png").string())));
    // Turns background and text red, so a style sheet that was loaded would colour the whole view.
    std::ofstream(dir / "red.css") << "body { background-color: #ff0000; color: #ff0000; }";
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);  // where a relative name would be looked up
    build(testSettings("1.5.6", site() + "/hostile"));
    // Put back before the ASSERT below, which can leave the test early and would then leave later
    // tests running in dir.
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(panel->news->toPlainText().contains("Plain words"));
    panel->news->resize(285, 600);
    const QImage shown = panel->news->grab().toImage();
    int reddish = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QColor c = shown.pixelColor(x, y);
            // Thresholds allow for blended edges: pure red (255, 0, 0) counts, while white does
            // not, since its green is 255.
            reddish += (c.red() > 200 && c.green() < 80 && c.blue() < 80) ? 1 : 0;
        }
    }
    EXPECT_EQ(reddish, 0);
    // The pixel count cannot show this one: /red.png answers with an empty body, so a fetched
    // picture would never appear red.
    EXPECT_EQ(pictureRequests, 0);
}

// One page fails by its status 500, the other by its bytes. Both must end in the same sentence,
// and the server's own error page must not be shown.
TEST_F(News, FailuresSayTheNewsCouldNotBeLoaded) {
    for (const char* prefix : {"/broken", "/latin1"}) {
        SCOPED_TRACE(prefix);
        build(testSettings("1.5.6", site() + prefix));
        EXPECT_EQ(panel->news->toPlainText(), "The news could not be loaded.");
    }
}

TEST_F(News, RedirectsAreFollowed) {
    build(testSettings("1.5.6", site() + "/moved"));
    EXPECT_TRUE(panel->news->toPlainText().contains("Patch day!"));
}

}  // namespace
}  // namespace bmr::gui::test
