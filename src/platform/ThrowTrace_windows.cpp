#include "platform/ThrowTrace.h"

namespace bmr::platform {

// No hook on this runtime's throw: the crash report shows where the failure was caught.
std::optional<ReturnAddresses> throwSite(const void* /*object*/, const std::type_info& /*type*/) { return std::nullopt; }

}  // namespace bmr::platform
