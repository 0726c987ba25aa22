#pragma once

#include "common/Settings.h"

namespace bmr::platform {

// What the running process contributes to the settings: the system, the executable's place,
// the two environment variables and the start directory.
Environment processEnvironment();

// The compiled-in endpoints and the current environment, computed once at the first call.
const Settings& processSettings();

}  // namespace bmr::platform
