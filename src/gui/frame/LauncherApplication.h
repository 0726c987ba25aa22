#pragma once

#include <QApplication>
#include <exception>
#include <functional>

namespace bmr::gui {

// Qt cannot carry an exception through its event loop, so every event the
// window thread dispatches passes through notify, which hands escaping failures
// to the window error handler installed by the panel.
class LauncherApplication : public QApplication {
public:
    using ErrorHandler = std::function<void(std::exception_ptr)>;

    LauncherApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Replaces the handler; an empty one lets failures end the process as before.
    static void setErrorHandler(ErrorHandler handler);
    static bool hasErrorHandler();
};

}  // namespace bmr::gui
