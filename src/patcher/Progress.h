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

// The line beside the bar: "12.4 of 80.0 MiB", and once a speed is known
// " — about 1 min left" from the same speed the status shows. Empty with no announced size.
std::string progressSizeText(std::int64_t downloadedSum, std::int64_t totalSize, double speedSum);

// "less than 1 min", "about 3 min", "about 2 h" for a number of seconds.
std::string timeLeftText(double seconds);

}  // namespace bmr
