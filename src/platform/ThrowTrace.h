#pragma once

#include <optional>
#include <typeinfo>

#include "common/ReturnAddresses.h"

namespace bmr::platform {

// Where an exception was raised, recorded by a hook on the C++ runtime's throw for the
// last few exceptions thrown on the calling thread; nothing where the platform has no
// such hook. Looks up the exception object by its address, or, when that is unknown
// (nullptr), the newest exception of the given type.
std::optional<ReturnAddresses> throwSite(const void* object, const std::type_info& type);

}  // namespace bmr::platform
