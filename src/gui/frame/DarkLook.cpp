#include "gui/frame/DarkLook.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace bmr::gui {

QPalette launcherPalette() {
    const QColor ink(236, 230, 246);
    const QColor dimInk(128, 118, 150);
    // Fields and wells a step lighter than the cards they sit on, so that an empty
    // check box or progress bar still shows its outline.
    const QColor night(42, 32, 72);
    const QColor dusk(50, 37, 84);
    const QColor plum(66, 50, 110);
    const QColor ember(204, 122, 30);

    QPalette p;
    p.setColor(QPalette::Window, dusk);
    p.setColor(QPalette::WindowText, ink);
    p.setColor(QPalette::Base, night);
    p.setColor(QPalette::AlternateBase, dusk);
    p.setColor(QPalette::ToolTipBase, night);
    p.setColor(QPalette::ToolTipText, ink);
    p.setColor(QPalette::PlaceholderText, dimInk);
    p.setColor(QPalette::Text, ink);
    p.setColor(QPalette::Button, plum);
    p.setColor(QPalette::ButtonText, ink);
    p.setColor(QPalette::BrightText, QColor(255, 214, 110));
    p.setColor(QPalette::Light, plum.lighter(150));
    p.setColor(QPalette::Midlight, plum.lighter(120));
    p.setColor(QPalette::Mid, dusk.darker(120));
    p.setColor(QPalette::Dark, night.darker(150));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, ember);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(127, 208, 255));
    p.setColor(QPalette::LinkVisited, QColor(186, 168, 255));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, dimInk);
    }
    p.setColor(QPalette::Disabled, QPalette::Highlight, plum);
    return p;
}

void applyLauncherLook(QApplication& app) {
    // These two draw with the palette; the native styles of Windows, macOS and
    // some desktops paint their own light colours whatever it says.
    const QString style = QApplication::style()->objectName().toLower();
    if (style != "fusion" && style != "windows") {
        if (QStyle* fusion = QStyleFactory::create("Fusion")) {
            QApplication::setStyle(fusion);
        }
    }
    app.setPalette(launcherPalette());
}

}  // namespace bmr::gui
