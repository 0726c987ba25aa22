/*
 * Passes an address to the desktop's URL opener unchecked, and drops the returned success flag.
 */
#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "gui/frame/WindowContext.h"

namespace bmr::gui {

void openInSystemBrowser(const std::string& url) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

}  // namespace bmr::gui
