#include "gui/frame/NewsView.h"

#include <chrono>
#include "gui/frame/NewsText.h"
#include "gui/frame/StyleSheets.h"
#include "net/HttpGet.h"

namespace bmr::gui {
NewsView::NewsView(QWidget* parent, const WindowContext& context) : QTextBrowser(parent), context_(context) {
    setReadOnly(true);
    // Links are handed out by hand so that every address the launcher opens goes
    // through the one browser seam; the view itself never navigates.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
        if (!link.isRelative()) {
            context_.openUrl(link.toString().toStdString());
        }
    });
    setTextBackgroundColor(Qt::transparent);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(NEWSVIEW_CSS);
    viewport()->setStyleSheet(NEWSVIEW_CSS);
    setFrameShape(QFrame::NoFrame);
}

void NewsView::setUrl(const std::string& url) {
    net::GetOptions options;
    options.caBundle = context_.settings.endpoints.caBundle;
    // The window appears only after this fetch: a hung website must not keep the
    // launcher from opening.
    options.connectTimeout = std::chrono::seconds(3);
    options.totalTimeout = std::chrono::seconds(5);
    net::HttpResponse response;
    try {
        response = net::httpGet(url, options);
    } catch (const std::exception&) {
        return;
    }
    // Only a final success carries the page; an unfollowed 3xx or an error page is no news.
    if (response.status < 200 || response.status > 299) {
        return;
    }
    const std::optional<QString> page = decodeStrictUtf8(response.body);
    if (!page) {
        return;
    }
    setHtml(QString::fromStdString(rewriteNewsLinks(page->toStdString(), context_.settings.endpoints.websiteUrl)));
}

}  // namespace bmr::gui
