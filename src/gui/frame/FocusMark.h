#pragma once

#include <QWidget>
#include <vector>

namespace bmr::gui {

// The ring drawn around the form control that has the keyboard focus. The fields'
// own style draws no focus at all (no border), so without it Tab moves the focus
// where nobody can see it. Lets the pointer through to what it surrounds.
class FocusMark : public QWidget {
    Q_OBJECT
public:
    FocusMark(QWidget* panel, std::vector<QWidget*> marked);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow(QWidget* focused);

    std::vector<QWidget*> marked_;
};

}  // namespace bmr::gui
