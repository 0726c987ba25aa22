#include "gui/frame/LauncherApplication.h"

#include <utility>

#include "gui/frame/DarkLook.h"

namespace bmr::gui {
namespace {

// Read and written on the window thread only.
LauncherApplication::ErrorHandler& errorHandler() {
    static LauncherApplication::ErrorHandler handler;
    return handler;
}

}  // namespace

LauncherApplication::LauncherApplication(int& argc, char** argv) : QApplication(argc, argv) {
    applyLauncherLook(*this);
}

bool LauncherApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (!errorHandler()) {
            throw;
        }
        // Copied: the handler may replace itself while it runs.
        const ErrorHandler handler = errorHandler();
        handler(std::current_exception());
        return true;
    }
}

void LauncherApplication::setErrorHandler(ErrorHandler handler) {
    errorHandler() = std::move(handler);
}

bool LauncherApplication::hasErrorHandler() {
    return static_cast<bool>(errorHandler());
}

}  // namespace bmr::gui
