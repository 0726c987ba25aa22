#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bmr {

// The bar's percentage: bytes received of all files over the total announced size,
// the division first and halves to even (23 of 40 gives 57). With no announced size,
// the share of files done (100 with no files). Not clamped.
std::int64_t progressPercentage(std::int64_t downloadedSum, std::int64_t totalSize, std::size_t filesDone,
                                std::size_t fileCount);

// a + b, held at the largest (or smallest) value instead of wrapping.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);

// The speed with exactly one decimal, rounded from the exact binary value, halves to even.
std::string oneDecimal(double value);

// "Updated 3 / 8 (2.0 MiB/s)"; speedSum is the sum of the files' figures (100,000 B/s units).
std::string progressText(std::size_t filesDone, std::size_t fileCount, double speedSum);

}  // namespace bmr
