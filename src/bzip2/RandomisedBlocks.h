/*
 * Declares one read-only table of 512 sixteen-bit values, shared by its includers.
 */
#pragma once

#include <cstdint>

namespace bmr::bzip2 {

extern const std::uint16_t RANDOMISATION_COUNTS[512];

}  // namespace bmr::bzip2
