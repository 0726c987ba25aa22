#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "bzip2/Bzip2Budget.h"

namespace bmr {

// bzlib's allocation functions for block decoders that come and go: the large tables a
// block decoder frees wait here for the next one instead of going back to the system,
// which would hand them out again page fault by page fault. A table kept here counts in
// the budget, when there is one, and is kept only while it fits.
class Bzip2TableCache {
public:
    // At most `keep` freed tables are kept.
    explicit Bzip2TableCache(std::size_t keep, Bzip2Budget* budget = nullptr) : keep_(keep), budget_(budget) {}
    ~Bzip2TableCache();
    Bzip2TableCache(const Bzip2TableCache&) = delete;
    Bzip2TableCache& operator=(const Bzip2TableCache&) = delete;

    // For bz_stream's bzalloc and bzfree, with the cache as opaque.
    static void* allocate(void* cache, int items, int size);
    static void release(void* cache, void* table);

private:
    std::mutex lock_;
    std::size_t keep_;
    Bzip2Budget* budget_;
    std::vector<void*> free_;  // each begins with a header holding its size
};

}  // namespace bmr
