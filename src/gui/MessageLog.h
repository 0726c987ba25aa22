#pragma once

#include <QObject>
#include <QTimer>

#include "launcher/Channel.h"

namespace bmr {

// Stand-in for the window until it exists: prints each launcher message and
// quits on LAUNCHER_EXIT.
class MessageLog : public QObject {
    Q_OBJECT
public:
    explicit MessageLog(MessageQueue& input, QObject* parent = nullptr);

private:
    void poll();
    MessageQueue& input_;
    QTimer timer_;
};

}  // namespace bmr
