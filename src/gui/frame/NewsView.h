#pragma once

#include <QTextBrowser>
#include <optional>
#include <string>

#include "gui/frame/WindowContext.h"

namespace bmr::gui {

inline constexpr const char* NEWS_UNAVAILABLE = "The news could not be loaded.";

// The service's news page, fetched once while the window is built.
class NewsView : public QTextBrowser {
    Q_OBJECT
public:
    NewsView(QWidget* parent, const WindowContext& context);

    // Fetches the page and shows it; on any failure the view says in one line
    // that the news could not be loaded.
    void setUrl(const std::string& url);

protected:
    // The page's own text and markup are all it gets: a picture, style sheet or
    // anything else the page names is neither read from disk nor fetched.
    QVariant loadResource(int type, const QUrl& name) override;

private:
    void showUnavailable();

    WindowContext context_;
};

}  // namespace bmr::gui
