#pragma once

#include "common/Errors.h"

namespace bmr {

// Bytes that are not a (complete, single) bzip2 stream, or a stream whose data are damaged.
BMR_DEFINE_ERROR(DecompressionError, FormatError);

}  // namespace bmr
