#pragma once

class QString;
class QWidget;

namespace bmr::gui {

// Whether the desktop blends a window's see-through parts with what lies beneath.
// Without that (X11 with no compositing manager running) they come out solid black;
// one implementation file per system.
bool desktopComposites();

// Cuts the window to the shape of its background picture, for a desktop that does not
// composite: the rounded corners and the margin then show the desktop rather than
// black; the soft shadow is lost.
void shapeWindow(QWidget& window, const QString& backgroundPath);

}  // namespace bmr::gui
