#include <windows.h>

#include <QCoreApplication>
#include <cstdio>

#include "gui/frame/ConsoleInterrupt.h"

namespace bmr::gui {
namespace {

void interruptWindowThread() {
    QMetaObject::invokeMethod(
        qApp, [] { throw ConsoleInterrupt(); }, Qt::QueuedConnection);
}

// Windows consoles deliver their events on a thread of their own: hand them to the
// window thread, where the error handler ends the process with status 0.
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            interruptWindowThread();
            return TRUE;
        case CTRL_CLOSE_EVENT:
            // The console is going away, and Windows ends the process as soon as this
            // handler returns: wait here for the window thread to end it first. Windows
            // does not wait for ever (about five seconds).
            interruptWindowThread();
            Sleep(INFINITE);
            return TRUE;
        default:
            return FALSE;
    }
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

}  // namespace bmr::gui
