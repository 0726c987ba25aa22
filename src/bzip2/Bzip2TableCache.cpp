/*
 * Hands libbz2 its working memory and keeps large freed blocks on a list, to be reused by a later
 * request of exactly the same size. A header in front of each block records that size, because
 * release gets only the pointer. Both functions change the list under one mutex, and the budget is
 * charged for a block only while it lies there.
 */
#include "bzip2/Bzip2TableCache.h"

#include <cstdlib>
#include <new>

namespace bmr {

namespace {

// Small allocations are not worth keeping; malloc serves them well.
constexpr std::size_t KEEP_FROM = std::size_t{1} << 16;

// The alignment rounds the header's size up, so the memory just after it suits any ordinary type,
// as malloc's result does.
struct alignas(std::max_align_t) Header {
    std::size_t size;
};

}  // namespace

Bzip2TableCache::~Bzip2TableCache() {
    for (void* block : free_) {
        if (budget_ != nullptr) {
            budget_->give(static_cast<Header*>(block)->size, false);
        }
        std::free(block);
    }
}

void* Bzip2TableCache::allocate(void* cache, int items, int size) {
    if (items < 0 || size < 0) {
        return nullptr;
    }
    const std::size_t bytes = static_cast<std::size_t>(items) * static_cast<std::size_t>(size);
    auto& self = *static_cast<Bzip2TableCache*>(cache);
    if (bytes >= KEEP_FROM) {
        std::lock_guard guard(self.lock_);
        for (auto it = self.free_.begin(); it != self.free_.end(); ++it) {
            if (static_cast<Header*>(*it)->size == bytes) {
                void* block = *it;
                self.free_.erase(it);
                if (self.budget_ != nullptr) {
                    // The block's own share of the budget covers it now.
                    self.budget_->give(bytes, false);
                }
                return static_cast<Header*>(block) + 1;
            }
        }
    }
    void* block = std::malloc(sizeof(Header) + bytes);
    if (block == nullptr) {
        return nullptr;
    }
    static_cast<Header*>(block)->size = bytes;
    return static_cast<Header*>(block) + 1;
}

void Bzip2TableCache::release(void* cache, void* table) {
    if (table == nullptr) {
        return;
    }
    void* block = static_cast<Header*>(table) - 1;
    auto& self = *static_cast<Bzip2TableCache*>(cache);
    const std::size_t bytes = static_cast<Header*>(block)->size;
    if (bytes >= KEEP_FROM) {
        std::lock_guard guard(self.lock_);
        // The count is tested first, so that a full list never charges the budget for a block that
        // is then freed.
        if (self.free_.size() < self.keep_ && (self.budget_ == nullptr || self.budget_->take(bytes, false))) {
            self.free_.push_back(block);
            return;
        }
    }
    std::free(block);
}

}  // namespace bmr
