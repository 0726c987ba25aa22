#include "gui/frame/ConsoleInterrupt.h"

#include <QSocketNotifier>

#ifdef _WIN32
#include <windows.h>

#include <QCoreApplication>
#include <cstdio>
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
    // pipe and fcntl rather than pipe2, which macOS lacks.
    if (::pipe(interruptPipe) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot create the interrupt pipe");
    }
    for (const int fd : interruptPipe) {
        if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
            throw std::system_error(errno, std::generic_category(), "cannot set up the interrupt pipe");
        }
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
    // The launcher is a GUI program and gets no console of its own. Started from one, it
    // joins it, so that its lines appear there (unless redirected) and Ctrl+C reaches it.
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        FILE* reopened = nullptr;
        if (GetStdHandle(STD_OUTPUT_HANDLE) == nullptr) {
            freopen_s(&reopened, "CONOUT$", "w", stdout);
        }
        if (GetStdHandle(STD_ERROR_HANDLE) == nullptr) {
            freopen_s(&reopened, "CONOUT$", "w", stderr);
        }
    }
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}
ConsoleInterruptWatcher::~ConsoleInterruptWatcher() { SetConsoleCtrlHandler(onConsoleEvent, FALSE); }
#endif

}  // namespace bmr::gui
