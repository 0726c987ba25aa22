#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "patcher/VolumeSpace.h"

namespace bmr {

// What a volume keeps free for the player whatever a mirror sends. A fixed margin: a share
// of the volume would ask for tens of GB on a large disk and refuse small updates there.
inline constexpr std::uint64_t DISK_RESERVE = std::uint64_t{256} << 20;

// Watches the installation's volume while one attempt writes: every write is announced
// first, and one that would leave less than the reserve free throws DiskFullError.
// The volume is asked again every few MiB and more often near the limit, since other
// workers write to it at the same time.
class DiskReserve {
public:
    explicit DiskReserve(std::function<VolumeSpace()> query);
    // Before a download starts: throws DiskFullError, naming what is needed (and, in
    // `basis`, what that figure is) and what is free, when it does not fit above the reserve.
    void requireRoomFor(std::uint64_t bytes, std::string_view basis);
    void beforeWrite(std::uint64_t bytes);

private:
    void refresh();

    std::function<VolumeSpace()> query_;
    bool known_ = false;
    std::uint64_t headroom_ = 0;      // free bytes above the reserve at the last query
    std::uint64_t sinceQuery_ = 0;    // bytes announced since then
    std::uint64_t nextQuery_ = 0;     // sinceQuery_ at which to ask again
};

// A size as a person reads it: "900 KiB", "12.3 MiB", "15.0 GiB".
std::string sizeText(std::uint64_t bytes);

}  // namespace bmr
