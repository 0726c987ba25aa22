/*
 * Carries SIGINT from the signal handler to the window thread through a pipe. The handler writes
 * one byte, the socket notifier wakes in the event loop, and its slot empties the pipe and throws
 * ConsoleInterrupt there.
 */
#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>
#include <system_error>

#include "gui/frame/ConsoleInterrupt.h"

namespace bmr::gui {
namespace {

// At file scope because a signal handler receives no context pointer.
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
        // Reads until the non-blocking pipe is empty; leftover bytes would set the notifier off
        // again. Several quick interrupts can thus merge into one exception.
        while (::read(interruptPipe[0], buffer, sizeof buffer) > 0) {
        }
        throw ConsoleInterrupt();
    });
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume where possible instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
}

ConsoleInterruptWatcher::~ConsoleInterruptWatcher() { ::signal(SIGINT, SIG_DFL); }

}  // namespace bmr::gui
