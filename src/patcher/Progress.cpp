#include "patcher/Progress.h"

#include <cmath>
#include <charconv>
#include <iterator>
#include <system_error>

namespace bmr {

std::int64_t progressPercentage(std::int64_t downloadedSum, std::int64_t totalSize, std::size_t filesDone,
                                std::size_t fileCount) {
    double share = 1.0;
    if (totalSize != 0) {
        share = static_cast<double>(downloadedSum) / static_cast<double>(totalSize);
    } else if (fileCount != 0) {
        share = static_cast<double>(filesDone) / static_cast<double>(fileCount);
    }
    // nearbyint rounds halves to even in the default rounding mode.
    return static_cast<std::int64_t>(std::nearbyint(share * 100.0));
}

std::string oneDecimal(double value) {
    // to_chars rounds the exact binary value, halves to even (0.25 gives "0.2"), and,
    // unlike printf, never writes the locale's decimal comma.
    char buffer[400];  // the longest double in fixed notation, with room to spare
    const auto [end, ec] = std::to_chars(std::begin(buffer), std::end(buffer), value, std::chars_format::fixed, 1);
    if (ec != std::errc{}) {
        return {};
    }
    return std::string(std::begin(buffer), end);
}

std::string progressText(std::size_t filesDone, std::size_t fileCount, double speedSum) {
    // Each figure is in 100,000 B/s; the combined one is shown as speedSum / 8.
    return "Updated " + std::to_string(filesDone) + " / " + std::to_string(fileCount) + " (" +
           oneDecimal(speedSum / 8.0) + " MiB/s)";
}

}  // namespace bmr
