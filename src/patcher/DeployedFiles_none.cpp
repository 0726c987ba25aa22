/*
 * The variant with nothing deployed: callers get an empty span.
 */
#include "patcher/DeployedFiles.h"

namespace bmr {

std::span<const std::string_view> deployedFiles() { return {}; }

}  // namespace bmr
