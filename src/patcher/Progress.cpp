#include "patcher/Progress.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <iterator>
#include <limits>
#include <system_error>

namespace bmr {

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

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

std::string timeLeftText(double seconds) {
    if (seconds < 60.0) {
        return "less than 1 min";
    }
    const double minutes = std::nearbyint(seconds / 60.0);
    if (minutes < 120.0) {
        return "about " + std::to_string(static_cast<long long>(minutes)) + " min";
    }
    return "about " + std::to_string(static_cast<long long>(std::nearbyint(seconds / 3600.0))) + " h";
}

std::string progressSizeText(std::int64_t downloadedSum, std::int64_t totalSize, double speedSum) {
    if (totalSize <= 0) {
        return {};
    }
    constexpr double MiB = 1024.0 * 1024.0;
    const std::int64_t done = std::clamp<std::int64_t>(downloadedSum, 0, totalSize);
    std::string text = oneDecimal(static_cast<double>(done) / MiB) + " of " +
                       oneDecimal(static_cast<double>(totalSize) / MiB) + " MiB";
    const double mibPerSecond = speedSum / 8.0;  // as the status line shows it
    if (mibPerSecond > 0.0 && done < totalSize) {
        const double seconds = static_cast<double>(totalSize - done) / MiB / mibPerSecond;
        text += " \u2014 " + timeLeftText(seconds) + " left";
    }
    return text;
}

}  // namespace bmr
