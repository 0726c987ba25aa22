/*
 * Passes content through a running hash into a file; a continued file's kept bytes go through the
 * same hash first, so the digest covers the whole content.
 */
#include "patcher/VerifiedSink.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "patcher/ReadOnlyFile.h"

namespace bmr {

VerifiedSink::VerifiedSink(const std::filesystem::path& tempdir, DiskReserve reserve)
    : out_(tempdir), reserve_(std::move(reserve)) {}

VerifiedSink::VerifiedSink(const std::filesystem::path& path, std::optional<std::uint64_t> keep, DiskReserve reserve)
    : out_(path, keep), reserve_(std::move(reserve)) {
    if (!keep) {
        return;
    }
    const ReadOnlyFile file(path);
    // Large reads: this runs before the first byte of the rest is asked for.
    constexpr std::size_t PIECE = std::size_t{4} << 20;
    // Between one byte and 4 MiB: a keep of 0 skips the loop, and 10 MiB is read as 4, 4 and 2.
    std::vector<char> buffer(std::min<std::uint64_t>(PIECE, std::max<std::uint64_t>(*keep, 1)));
    for (std::uint64_t at = 0; at < *keep;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), *keep - at));
        file.readAt(at, buffer.data(), n);
        sha_.update(std::string_view(buffer.data(), n));
        at += n;
    }
}

void VerifiedSink::write(std::string_view piece) {
    // A throw here leaves both the digest and the file without the piece.
    reserve_.beforeWrite(piece.size());
    sha_.update(piece);
    out_.write(piece);
}

}  // namespace bmr
