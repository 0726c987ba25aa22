#pragma once

#include <cstdint>
#include <functional>

#include "patcher/VolumeSpace.h"

namespace bmr {

// What a volume keeps free for the player whatever a mirror sends: 1 % of it, but at least 256 MiB.
std::uint64_t diskReserveOf(std::uint64_t volumeTotal);

// Watches the installation's volume while one attempt writes: every write is announced
// first, and one that would leave less than the reserve free throws DiskFullError.
// The volume is asked again every few MiB and more often near the limit, since other
// workers write to it at the same time.
class DiskReserve {
public:
    explicit DiskReserve(std::function<VolumeSpace()> query);
    void beforeWrite(std::uint64_t bytes);

private:
    void refresh();

    std::function<VolumeSpace()> query_;
    bool known_ = false;
    std::uint64_t reserve_ = 0;
    std::uint64_t headroom_ = 0;      // free bytes above the reserve at the last query
    std::uint64_t sinceQuery_ = 0;    // bytes announced since then
    std::uint64_t nextQuery_ = 0;     // sinceQuery_ at which to ask again
};

}  // namespace bmr
