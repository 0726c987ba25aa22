#pragma once

#include <QLabel>
#include <QPoint>
#include <QString>
#include <cstdint>
#include <exception>
#include <string>

#include "gui/frame/WindowContext.h"
#include "common/Channel.h"

class QCheckBox;
class QKeyEvent;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QTimer;

namespace bmr::gui {

class GoButton;
class LauncherFrame;
class MButton;
class NewsView;
class XButton;

// The whole face of the window: a 900 x 680 picture carrying every control at a
// fixed position. It also reads the worker's messages and runs the login form.
class LauncherPanel : public QLabel {
    Q_OBJECT
public:
    static constexpr int LAUNCHER_DATA_CHECK_INTERVAL = 100;  // ms between two polls

    LauncherPanel(LauncherFrame* parent, const WindowContext& context);
    ~LauncherPanel() override;

    // Messages and the login form.
    void PollInput();
    void HandleInput(const LauncherMessage& message);
    void SetLoginControlsEditable(bool areEditable);
    void SetStatusLabel(const QString& text);
    void OnEnterPressed();
    void loadSavedUsernames();
    void lookupUser();
    void rememberMeStateChanged();
    // The window error handler: crash report, then a fatal error on a later tick.
    void handleException(std::exception_ptr failure);

    const WindowContext& context() const { return context_; }

    LauncherFrame* frame;
    XButton* xButton = nullptr;
    MButton* mButton = nullptr;
    GoButton* goButton = nullptr;
    QLabel* newsTitle = nullptr;
    NewsView* news = nullptr;
    QLabel* label = nullptr;
    QProgressBar* progress = nullptr;
    QCheckBox* rememberMe = nullptr;
    QComboBox* ubox = nullptr;
    QLineEdit* pbox = nullptr;
    QLabel* versionLabel = nullptr;
    // Beside the bar while patching: how much of how much, and the time left.
    QLabel* sizeLine = nullptr;
    // Drawn in the password box over a remembered login instead of one dot per
    // character of a cookie far wider than the box.
    QLabel* savedLoginMask = nullptr;
    QTimer* pollTimer = nullptr;
    bool uboxInitialized = false;
    bool dragging = false;
    // True while the update notice waits for the player.
    bool updateNoticeOpen = false;
    QPoint lastMousePos;
    // Handed over by the frame once the panel is built.
    MessageQueue* input = nullptr;
    ReplyQueue* output = nullptr;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const std::string& text(std::string_view key) const { return context_.localizer[key]; }
    QLabel* makeTextLabel(const QPoint& pos, const QSize& size);
    void closeWindow();
    void showError(const LauncherMessage& message);
    void showUpdateNotice(const LauncherMessage& message);
    void askTwoStepCode(const LauncherMessage& message);
    void showProgress(const LauncherMessage& message);
    void showWorkerStatus(const QString& statusText);
    void askRetry(const LauncherMessage& message);
    void saveUser(const LauncherMessage& message);
    void fillSavedCookie(const std::string& name, const QString& cookie);
    void keepCookieWithItsName();
    void passwordChanged();
    bool showsSavedLogin() const;
    QString idleStatus(const QString& workerStatus) const;
    QString savedLoginStatus() const;
    bool keyPressedInForm(QObject* watched, QKeyEvent* event);

    WindowContext context_;
    // The saved cookie the launcher last put into pbox, and whose it is.
    QString filledCookie_;
    std::string filledFor_;
    // The last status the worker sent, and how many it has sent.
    QString workerStatus_;
    std::uint64_t workerStatuses_ = 0;
    // The status text the label shows now, as it was handed to SetStatusLabel.
    QString shownStatus_;
    // The saved-login status as last shown, to tell it from the worker's own statuses.
    QString savedStatusShown_;
};

}  // namespace bmr::gui
