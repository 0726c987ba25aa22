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

// Turns SIGINT into a ConsoleInterrupt thrown from the window thread's event
// loop: a signal handler may only write to a pipe, so the throw happens when the
// loop reads it. One per process.
class ConsoleInterruptWatcher : public QObject {
    Q_OBJECT
public:
    explicit ConsoleInterruptWatcher(QObject* parent = nullptr);
    ~ConsoleInterruptWatcher() override;
};

}  // namespace bmr::gui
