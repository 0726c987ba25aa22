#pragma once

namespace bmr::platform {

// The processors this process may run on: its affinity mask, which taskset, a cgroup's
// cpuset or a job object narrows, not the machine's count. 0 when the system cannot tell.
unsigned usableProcessors();

}  // namespace bmr::platform
