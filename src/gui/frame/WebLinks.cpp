#include "gui/frame/WebLinks.h"

#include <QUrl>

namespace bmr::gui {

bool isWebAddress(const QUrl& url) {
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    return scheme == "http" || scheme == "https";
}

void openWebLink(const OpenUrl& open, const QString& address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!isWebAddress(url)) {
        return;
    }
    // What was checked is what is opened.
    open(url.toString(QUrl::FullyEncoded).toStdString());
}

}  // namespace bmr::gui
