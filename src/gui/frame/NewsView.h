#pragma once

#include <QTextBrowser>
#include <optional>
#include <string>

#include "gui/frame/WindowContext.h"

namespace bmr::gui {

// The service's news page, fetched once while the window is built.
class NewsView : public QTextBrowser {
    Q_OBJECT
public:
    NewsView(QWidget* parent, const WindowContext& context);

    // Fetches the page and shows it; on any failure the view stays empty.
    void setUrl(const std::string& url);

private:
    WindowContext context_;
};

}  // namespace bmr::gui
