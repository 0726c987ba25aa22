#include "patcher/FreshDownload.h"

#include <utility>

#include "patcher/PatcherErrors.h"

namespace bmr {

FreshDownload::FreshDownload(const std::filesystem::path& tempdir, DiskReserve reserve, Bzip2Pool* pool,
                             std::optional<std::uint64_t> total)
    : sink_(tempdir, std::move(reserve)),
      total_(total),
      decoder_([this](std::string_view piece) { sink_.write(piece); }, pool, total) {}

void FreshDownload::feed(std::string_view piece) {
    // Each reply is capped on its own; this holds two mirrors' replies together to the size.
    if (total_ && fed_ + piece.size() > *total_) {
        spoilt_ = true;
        throw TransportError("the download sends more than the " + std::to_string(*total_) + " bytes announced");
    }
    fed_ += piece.size();
    decoder_.feed(piece);
}

std::string FreshDownload::finish() {
    decoder_.finish();
    return sink_.hexDigest();
}

}  // namespace bmr
