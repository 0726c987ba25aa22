#include "gui/frame/ConsoleInterrupt.h"

#include <QSocketNotifier>

#ifdef _WIN32
#include <windows.h>

#include <QCoreApplication>
#else
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <system_error>
#endif

namespace bmr::gui {

#ifndef _WIN32
namespace {

int interruptPipe[2] = {-1, -1};

extern "C" void onInterrupt(int) {
    const char byte = 1;
    // Nothing useful can be done about a full pipe: one byte is enough anyway.
    [[maybe_unused]] const ssize_t n = ::write(interruptPipe[1], &byte, 1);
}

}  // namespace

ConsoleInterruptWatcher::ConsoleInterruptWatcher(QObject* parent) : QObject(parent) {
    if (::pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot create the interrupt pipe");
    }
    auto* notifier = new QSocketNotifier(interruptPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [] {
        char buffer[16];
        while (::read(interruptPipe[0], buffer, sizeof buffer) > 0) {
        }
        throw ConsoleInterrupt();
    });
    struct sigaction action{};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
}

ConsoleInterruptWatcher::~ConsoleInterruptWatcher() {
    ::signal(SIGINT, SIG_DFL);
}
#else
namespace {

// Windows consoles deliver Ctrl+C on a thread of their own: hand it to the window
// thread, where the error handler ends the process with status 0.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    QMetaObject::invokeMethod(qApp, [] { throw ConsoleInterrupt(); }, Qt::QueuedConnection);
    return TRUE;
}

}  // namespace

ConsoleInterruptWatcher::ConsoleInterruptWatcher(QObject* parent) : QObject(parent) {
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}
ConsoleInterruptWatcher::~ConsoleInterruptWatcher() { SetConsoleCtrlHandler(onConsoleEvent, FALSE); }
#endif

}  // namespace bmr::gui
