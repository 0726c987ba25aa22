#include <QGuiApplication>

#include "gui/frame/Compositing.h"

#if !defined(__APPLE__)
#include <X11/Xlib.h>

#include <string>
#endif

namespace bmr::gui {

bool desktopComposites() {
#if defined(__APPLE__)
    return true;
#else
    // Wayland always composites, and the tests' offscreen platform draws into memory.
    if (QGuiApplication::platformName() != "xcb") {
        return true;
    }
    // A compositing manager owns the selection _NET_WM_CM_S<screen>, by the desktop's convention.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return true;
    }
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    const bool owned = XGetSelectionOwner(display, selection) != None;
    XCloseDisplay(display);
    return owned;
#endif
}

}  // namespace bmr::gui
