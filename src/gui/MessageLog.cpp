/*
 * Polls the message queue from a Qt timer every 100 ms, printing at most one message per tick, and
 * ends the event loop with status 0 on LAUNCHER_EXIT.
 */
#include "gui/MessageLog.h"

#include <QCoreApplication>
#include <iostream>

namespace bmr {

MessageLog::MessageLog(MessageQueue& input, QObject* parent) : QObject(parent), input_(input) {
    connect(&timer_, &QTimer::timeout, this, &MessageLog::poll);
    timer_.start(100);
}

void MessageLog::poll() {
    auto message = input_.tryTake();
    if (!message) {
        return;
    }
    std::cout << "launcher message: " << toDebugText(*message) << std::endl;
    if (message->typeCode() == LAUNCHER_EXIT) {
        QCoreApplication::exit(0);
    }
}

}  // namespace bmr
