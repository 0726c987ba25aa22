#pragma once

#include <QObject>
#include <QString>
#include <string>

class QLocalServer;
class QWidget;

namespace bmr::gui {

// One window per installation: a second launcher started on the same installation
// brings the first one's window forward and ends, instead of opening a second window
// beside it. The two meet through a local socket (a named pipe on Windows) named
// after the installation's absolute path.
QString installationKey(const std::string& installationDir);

// True when a launcher already runs on the installation of this key; it has been asked
// to bring its window forward.
bool raiseRunningLauncher(const QString& key);

// The first launcher's side: listens on the key and brings the window forward when a
// later launcher asks. A socket left behind by a launcher that crashed is taken over.
class SingleWindow : public QObject {
    Q_OBJECT
public:
    // Listens at once, so that a launcher started while this one builds its window
    // already finds it.
    explicit SingleWindow(const QString& key);
    // The window to bring forward; asks that came before it are answered by its
    // appearing anyway.
    void attach(QWidget* window) { window_ = window; }

private:
    void raiseWindow();

    QLocalServer* server_;
    QWidget* window_ = nullptr;
};

}  // namespace bmr::gui
