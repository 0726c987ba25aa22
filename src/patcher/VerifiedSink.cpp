#include "patcher/VerifiedSink.h"

#include <utility>

namespace bmr {

VerifiedSink::VerifiedSink(const std::filesystem::path& tempdir, DiskReserve reserve)
    : out_(tempdir), reserve_(std::move(reserve)) {}

void VerifiedSink::write(std::string_view piece) {
    reserve_.beforeWrite(piece.size());
    sha_.update(piece);
    out_.write(piece);
}

}  // namespace bmr
