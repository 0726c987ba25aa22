/*
 * Turns free space on a volume into a budget for writes above a fixed reserve. A refresh sets the
 * headroom and restarts the count of announced bytes; each announcement is checked against both
 * and then added, so the volume is queried only now and then.
 */
#include "patcher/DiskReserve.h"

#include <algorithm>
#include <string>
#include <utility>

#include "patcher/PatcherErrors.h"
#include "patcher/Progress.h"

namespace bmr {

namespace {
constexpr std::uint64_t KiB = 1u << 10;
constexpr std::uint64_t MiB = 1u << 20;
constexpr std::uint64_t GiB = 1u << 30;
constexpr std::uint64_t REQUERY_EVERY = 16 * MiB;
}  // namespace

std::string sizeText(std::uint64_t bytes) {
    if (bytes < MiB) {
        // Rounds up, so 1 byte shows as 1 KiB rather than 0.
        return std::to_string((bytes + KiB - 1) / KiB) + " KiB";
    }
    if (bytes < GiB) {
        return oneDecimal(static_cast<double>(bytes) / MiB) + " MiB";
    }
    return oneDecimal(static_cast<double>(bytes) / GiB) + " GiB";
}

DiskReserve::DiskReserve(std::function<VolumeSpace()> query) : query_(std::move(query)) {}

void DiskReserve::refresh() {
    const VolumeSpace space = query_();
    // Clamped, since the unsigned subtraction would wrap to a huge headroom once the reserve is
    // cut into.
    headroom_ = space.available > DISK_RESERVE ? space.available - DISK_RESERVE : 0;
    sinceQuery_ = 0;
    // Half the headroom at most, so that writes elsewhere cannot use up the rest unseen.
    nextQuery_ = std::min(REQUERY_EVERY, headroom_ / 2);
    known_ = true;
}

void DiskReserve::requireRoomFor(std::uint64_t bytes, std::string_view basis) {
    refresh();
    if (bytes > headroom_) {
        throw DiskFullError("the disk is full: this needs at least " + sizeText(bytes) + " (" + std::string(basis) +
                            "), but the installation's volume has only " + sizeText(headroom_) + " free above the " +
                            sizeText(DISK_RESERVE) + " the launcher leaves free");
    }
}

void DiskReserve::beforeWrite(std::uint64_t bytes) {
    // With 20 MiB of headroom the limit is 10 MiB: after 8 MiB announced, a 4 MiB write queries
    // first and then counts from zero.
    if (!known_ || sinceQuery_ + bytes > nextQuery_) {
        refresh();
    }
    if (sinceQuery_ + bytes > headroom_) {
        throw DiskFullError("the disk is full: the installation's volume would keep less than its reserve of " +
                            sizeText(DISK_RESERVE) + " free");
    }
    sinceQuery_ += bytes;
}

}  // namespace bmr
