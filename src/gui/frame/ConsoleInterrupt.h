#pragma once

#include <QObject>
#include <stdexcept>

namespace bmr::gui {

// Raised on the window thread when the console sends Ctrl+C; the window error
// handler recognises it and ends the process quietly.
class ConsoleInterrupt : public std::runtime_error {
public:
    ConsoleInterrupt() : std::runtime_error("interrupted from the console") {}
};

// Turns the console's interrupt (SIGINT; on Windows also Ctrl+Break and closing the
// console) into a ConsoleInterrupt thrown from the window thread's event loop, since
// the system delivers it where no widget may be touched: in a signal handler, or on a
// thread of the console's own. One per process; one implementation file per system.
class ConsoleInterruptWatcher : public QObject {
    Q_OBJECT
public:
    explicit ConsoleInterruptWatcher(QObject* parent = nullptr);
    ~ConsoleInterruptWatcher() override;
};

}  // namespace bmr::gui
