#include "patcher/DiskReserve.h"

#include <algorithm>
#include <string>
#include <utility>

#include "patcher/PatcherErrors.h"

namespace bmr {

namespace {
constexpr std::uint64_t MiB = 1u << 20;
constexpr std::uint64_t REQUERY_EVERY = 16 * MiB;
}  // namespace

std::uint64_t diskReserveOf(std::uint64_t volumeTotal) { return std::max<std::uint64_t>(256 * MiB, volumeTotal / 100); }

DiskReserve::DiskReserve(std::function<VolumeSpace()> query) : query_(std::move(query)) {}

void DiskReserve::refresh() {
    const VolumeSpace space = query_();
    reserve_ = diskReserveOf(space.total);
    headroom_ = space.available > reserve_ ? space.available - reserve_ : 0;
    sinceQuery_ = 0;
    // Half the headroom at most, so that writes elsewhere cannot use up the rest unseen.
    nextQuery_ = std::min(REQUERY_EVERY, headroom_ / 2);
    known_ = true;
}

void DiskReserve::beforeWrite(std::uint64_t bytes) {
    if (!known_ || sinceQuery_ + bytes > nextQuery_) {
        refresh();
    }
    if (sinceQuery_ + bytes > headroom_) {
        throw DiskFullError("the disk is full: the installation's volume would keep less than its reserve of " +
                            std::to_string(reserve_ / MiB) + " MiB free");
    }
    sinceQuery_ += bytes;
}

}  // namespace bmr
