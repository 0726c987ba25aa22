#pragma once

#include <QString>

#include "gui/frame/WindowContext.h"

class QUrl;

namespace bmr::gui {

// True for an absolute http or https address with a host. Nothing else may reach
// the desktop's opener: a file: link, a UNC path or a custom protocol handler can
// start or expose something on the player's machine.
bool isWebAddress(const QUrl& url);

// The one way an address leaves the launcher for the web browser; anything that
// is not a web address is ignored.
void openWebLink(const OpenUrl& open, const QString& address);

}  // namespace bmr::gui
