#include "gui/frame/SingleWindow.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

namespace bmr::gui {
namespace {

constexpr int kWaitMs = 2000;
const QByteArray kRaise = "raise\n";

}  // namespace

QString installationKey(const std::string& installationDir) {
    const QFileInfo dir(QString::fromStdString(installationDir));
    // The same folder reached through a link or a relative path is the same installation.
    QString path = dir.canonicalFilePath();
    if (path.isEmpty()) {
        path = QDir::cleanPath(dir.absoluteFilePath());
    }
#ifdef _WIN32
    path = path.toLower();  // Windows' file names ignore case
#endif
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex();
    return "blimmerton-" + QString::fromLatin1(digest.left(32));
}

bool raiseRunningLauncher(const QString& key) {
    QLocalSocket socket;
    socket.connectToServer(key);
    if (!socket.waitForConnected(kWaitMs)) {
        return false;
    }
    socket.write(kRaise);
    socket.waitForBytesWritten(kWaitMs);
    socket.disconnectFromServer();
    return true;
}

SingleWindow::SingleWindow(const QString& key) : server_(new QLocalServer(this)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(key)) {
        // Nobody answered on the key a moment ago: what is there was left by a launcher
        // that ended without closing it.
        QLocalServer::removeServer(key);
        server_->listen(key);
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains(kRaise)) {
                    raiseWindow();
                }
            });
        }
    });
}

void SingleWindow::raiseWindow() {
    // Hidden means the game runs: the window comes back by itself when it ends.
    if (window_ == nullptr || window_->isHidden()) {
        return;
    }
    window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

}  // namespace bmr::gui
