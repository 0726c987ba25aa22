#include "gui/frame/Compositing.h"

namespace bmr::gui {

// Windows 8 and later always compose the desktop (and the launcher needs Windows 10).
bool desktopComposites() { return true; }

}  // namespace bmr::gui
