#pragma once

#include <QLabel>
#include <QPixmap>
#include <QString>

namespace bmr::gui {

class LauncherPanel;

// A button drawn entirely from three pictures: normal, hover and depressed.
// It acts when a press made on it is released, wherever the pointer then is.
class ImageButton : public QLabel {
    Q_OBJECT
public:
    // name: the folder under resources/ that holds normal.png, hover.png and depressed.png.
    ImageButton(LauncherPanel* parent, const QString& name);

    virtual void Clicked() {}

    void SetHoverBitmap(const QPixmap& image) { hover = image; }
    void SetDepressedBitmap(const QPixmap& image) { depressed = image; }

    QPixmap normal;
    QPixmap hover;
    QPixmap depressed;
    bool isHovering = false;
    bool isDepressed = false;
    // The button's own switch; the widget's enabled state stays untouched so the
    // picture never turns grey (the panel dims the go button while it is off).
    bool enabled = true;

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    void showImage(const QPixmap& image);

    LauncherPanel* panel;
};

}  // namespace bmr::gui
