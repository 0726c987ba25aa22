#include "gui/frame/LauncherPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QLineEdit>
#include <QListView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTimer>

#include "gui/buttons/GoButton.h"
#include "gui/buttons/MButton.h"
#include "gui/buttons/XButton.h"
#include "gui/frame/FocusMark.h"
#include "gui/frame/LauncherApplication.h"
#include "gui/frame/LauncherFrame.h"
#include "gui/frame/NewsView.h"
#include "gui/frame/StyleSheets.h"

namespace bmr::gui {
namespace {

// LAUNCHER_CSS names the window's face, but Qt hands no font down through a widget
// styled by a style sheet, and under the frame every widget is: each control gets
// the face itself. Where it is missing (Linux without an Arial-compatible font) the
// system's choice stands in.
void useWindowFace(QWidget* panel) {
    QList<QWidget*> widgets = panel->findChildren<QWidget*>();
    widgets.prepend(panel);
    for (QWidget* widget : widgets) {
        QFont face = widget->font();
        face.setFamily(LAUNCHER_FONT_FAMILY);
        widget->setFont(face);
    }
}

// The style sheets' white text colours the placeholder hint too, which then reads as
// typed text; the hint keeps the palette's dim ink once the sheet has been applied.
void dimPlaceholder(QLineEdit* field) {
    field->ensurePolished();
    QPalette palette = field->palette();
    palette.setColor(QPalette::PlaceholderText, QColor(150, 140, 170));
    field->setPalette(palette);
}

}  // namespace

// The order below is the stacking order of overlapping controls and the
// keyboard focus order, so it is kept as it is even where it looks arbitrary.
LauncherPanel::LauncherPanel(LauncherFrame* parent, const WindowContext& context)
    : QLabel(parent), frame(parent), context_(context) {
    move(0, 0);
    resize(900, 680);
    setMouseTracking(true);

    xButton = new XButton(this);
    xButton->move(740, 49);

    setPixmap(QPixmap(QString::fromStdString(resource_path(context_.settings, "resources/Background.png"))));

    newsTitle = makeTextLabel({180, 140}, {100, 100});
    newsTitle->setText("<h1>News</h1>");

    news = new NewsView(this, context_);
    news->move(55, 205);
    news->resize(285, 145);
    news->setUrl(context_.settings.endpoints.websiteUrl + "/news/launcher");

    // The whole width of the sign-in card and three lines above the bar: every
    // status the launcher sends fits there without breaking a name or an address.
    label = makeTextLabel({515, 125}, {315, 75});
    label->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    label->setWordWrap(true);

    progress = new QProgressBar(this);
    progress->move(548, 200);
    progress->resize(175, 15);
    progress->setRange(0, 100);

    mButton = new MButton(this);
    mButton->move(685, 49);

    rememberMe = new QCheckBox(this);
    rememberMe->move(515, 400);
    rememberMe->setText("Remember Me");
    rememberMe->setStyleSheet(CHECKBOX_CSS);
    connect(rememberMe, &QCheckBox::stateChanged, this, [this] { rememberMeStateChanged(); });

    ubox = new QComboBox(this);
    ubox->move(515, 323);
    ubox->resize(214, 29);
    ubox->setEditable(true);
    ubox->setStyleSheet(COMBOBOX_CSS);
    ubox->setToolTip(
        "Enter your Blimmerton account username here (or choose a saved account from the dropdown)");
    auto* dropDown = new QListView;  // the combo box takes ownership
    dropDown->setStyleSheet(DROPDOWN_CSS);
    ubox->setView(dropDown);

    ubox->lineEdit()->setPlaceholderText(USERNAME_PLACEHOLDER);

    uboxInitialized = false;

    pbox = new QLineEdit(this);
    pbox->move(515, 364);
    pbox->resize(214, 29);
    pbox->setStyleSheet(LINEEDIT_CSS);
    pbox->setEchoMode(QLineEdit::Password);
    pbox->setToolTip("Enter your Blimmerton account password here");
    pbox->setPlaceholderText(PASSWORD_PLACEHOLDER);
    dimPlaceholder(pbox);
    savedLoginMask = new QLabel(pbox);
    savedLoginMask->setText(QString(8, QChar(0x25CF)));  // the box's own mask character
    savedLoginMask->setStyleSheet(SAVED_LOGIN_MASK_CSS);
    savedLoginMask->setAttribute(Qt::WA_TransparentForMouseEvents);
    savedLoginMask->setGeometry(4, 0, 120, 29);
    savedLoginMask->hide();
    pbox->installEventFilter(this);
    connect(pbox, &QLineEdit::textChanged, this, [this] { passwordChanged(); });

    connect(ubox, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { lookupUser(); });
    connect(ubox, &QComboBox::editTextChanged, this, [this] { keepCookieWithItsName(); });
    loadSavedUsernames();

    goButton = new GoButton(this);
    goButton->move(747, 345);

    dragging = false;

    connect(ubox->lineEdit(), &QLineEdit::returnPressed, this, &LauncherPanel::OnEnterPressed);
    connect(pbox, &QLineEdit::returnPressed, this, &LauncherPanel::OnEnterPressed);

    pollTimer = new QTimer(this);
    pollTimer->setInterval(LAUNCHER_DATA_CHECK_INTERVAL);
    connect(pollTimer, &QTimer::timeout, this, &LauncherPanel::PollInput);
    pollTimer->start();

    versionLabel = makeTextLabel({100, 130}, {187, 23});
    const std::string& version = context_.settings.Version;
    versionLabel->setText(
        QString::fromStdString(format(text("GUI_VersionLabel"), {Value(version.empty() ? "dev" : version)})));
    versionLabel->show();

    sizeLine = new QLabel(this);
    sizeLine->move(515, 219);
    sizeLine->resize(315, 16);
    sizeLine->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    sizeLine->setStyleSheet(SIZE_LINE_CSS);

    // Tab goes round the form; the news is reached by pointer, its links by Tab once inside.
    news->setFocusPolicy(Qt::ClickFocus);
    setTabOrder(ubox, pbox);
    setTabOrder(pbox, rememberMe);
    rememberMe->installEventFilter(this);
    new FocusMark(this, {ubox, pbox, rememberMe});

    LauncherApplication::setErrorHandler([this](std::exception_ptr failure) { handleException(failure); });

    useWindowFace(this);
    show();
    // After showing: the combo box polishes its line edit once it is shown.
    dimPlaceholder(ubox->lineEdit());
    progress->hide();
    sizeLine->hide();
    ubox->setFocus(Qt::OtherFocusReason);
}

LauncherPanel::~LauncherPanel() {
    LauncherApplication::setErrorHandler(nullptr);
}

QLabel* LauncherPanel::makeTextLabel(const QPoint& pos, const QSize& size) {
    auto* textLabel = new QLabel(this);
    textLabel->move(pos);
    textLabel->resize(size);
    textLabel->setStyleSheet(LABEL_CSS);
    // A label showing rich text keeps mouse releases to itself; the panel must
    // see them or a drag that ends over the label would never end.
    textLabel->installEventFilter(this);
    return textLabel;
}

bool LauncherPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && keyPressedInForm(watched, static_cast<QKeyEvent*>(event))) {
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease &&
        (watched == newsTitle || watched == label || watched == versionLabel)) {
        mouseReleaseEvent(static_cast<QMouseEvent*>(event));
        return true;
    }
    return QLabel::eventFilter(watched, event);
}

void LauncherPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    lastMousePos = event->globalPos();
    dragging = true;
}

void LauncherPanel::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging) {
        return;
    }
    const QPoint p = event->globalPos();
    frame->move(frame->pos() + (p - lastMousePos));
    lastMousePos = p;
}

void LauncherPanel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging = false;
    }
}

void LauncherPanel::leaveEvent(QEvent*) {
    dragging = false;
}

void LauncherPanel::closeWindow() {
    frame->close();
}

}  // namespace bmr::gui
