#include "gui/frame/NewsView.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QTextDocument>
#include <QTextObjectInterface>
#include <algorithm>
#include <chrono>

#include "gui/frame/NewsText.h"
#include "gui/frame/StyleSheets.h"
#include "gui/frame/WebLinks.h"
#include "net/HttpGet.h"

namespace bmr::gui {
namespace {

// Takes the place of the toolkit's picture handler, which reads the file a picture
// names straight from disk when nothing else supplies it: a picture keeps the
// size the page gives it and shows nothing.
class BlankPictures : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    using QObject::QObject;
    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override {
        const QTextImageFormat picture = format.toImageFormat();
        return {std::max(0.0, picture.width()), std::max(0.0, picture.height())};
    }
    void drawObject(QPainter*, const QRectF&, QTextDocument*, int, const QTextFormat&) override {}
};

}  // namespace

NewsView::NewsView(QWidget* parent, const WindowContext& context) : QTextBrowser(parent), context_(context) {
    setReadOnly(true);
    // Links are handed out by hand so that every address the launcher opens goes
    // through the one browser seam; the view itself never navigates.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this,
            [this](const QUrl& link) { openWebLink(context_.openUrl, link.toString(QUrl::FullyEncoded)); });
    document()->documentLayout()->registerHandler(QTextFormat::ImageObject, new BlankPictures(this));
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
        showUnavailable();
        return;
    }
    // Only a final success carries the page; an unfollowed 3xx or an error page is no news.
    if (response.status < 200 || response.status > 299) {
        showUnavailable();
        return;
    }
    const std::optional<QString> page = decodeStrictUtf8(response.body);
    if (!page) {
        showUnavailable();
        return;
    }
    setHtml(QString::fromStdString(rewriteNewsLinks(page->toStdString(), context_.settings.endpoints.websiteUrl)));
}

void NewsView::showUnavailable() {
    // An empty card looks like a launcher still loading; say that nothing is coming.
    setHtml(QString("<p style='color: #b4a8cc;'>") + NEWS_UNAVAILABLE + "</p>");
}

QVariant NewsView::loadResource(int type, const QUrl&) {
    // An empty answer would make the document read the name as a file itself, so
    // every kind gets a harmless value that is not empty.
    switch (type) {
        case QTextDocument::ImageResource: {
            QImage nothing(1, 1, QImage::Format_ARGB32);
            nothing.fill(Qt::transparent);
            return nothing;
        }
        case QTextDocument::StyleSheetResource:
        case QTextDocument::HtmlResource:
        case QTextDocument::MarkdownResource:
            return QString("");
        default:
            return QByteArray("");
    }
}

}  // namespace bmr::gui

#include "NewsView.moc"
