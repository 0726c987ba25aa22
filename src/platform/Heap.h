#pragma once

namespace bmr::platform {

// Makes large blocks (a quarter MiB and more: decoding tables, held input) go back to the
// system as soon as they are freed. A run's memory budget bounds what its buffers take at
// once; the C library would otherwise keep what each thread once freed, and the process
// would hold the sum of every thread's peak instead.
void returnLargeFreesToSystem();

}  // namespace bmr::platform
