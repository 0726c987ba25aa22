#include "bzip2/Bzip2DecoderCache.h"

#include <utility>

namespace bmr {

Bzip2DecoderCache::~Bzip2DecoderCache() {
    for (auto& d : free_) {
        drop(std::move(d));
    }
}

std::unique_ptr<Bzip2OwnDecoder> Bzip2DecoderCache::take(char level) {
    std::unique_ptr<Bzip2OwnDecoder> d;
    {
        std::lock_guard guard(lock_);
        if (!free_.empty()) {
            d = std::move(free_.back());
            free_.pop_back();
        }
    }
    if (!d) {
        d = std::make_unique<Bzip2OwnDecoder>();
    }
    const std::uint64_t need = bzip2OwnDecoderBytes(level);
    if (d->charged < need) {
        if (budget_ != nullptr && !budget_->take(need - d->charged, false)) {
            give(std::move(d));
            return nullptr;
        }
        d->charged = need;
    }
    return d;
}

void Bzip2DecoderCache::give(std::unique_ptr<Bzip2OwnDecoder> decoder) {
    if (!decoder) {
        return;
    }
    {
        std::lock_guard guard(lock_);
        // Kept whatever the budget says now: it was granted, and freeing it when decoding
        // ahead is at its peak would only fault its pages in again for the next block.
        if (free_.size() < keep_) {
            free_.push_back(std::move(decoder));
            return;
        }
    }
    drop(std::move(decoder));
}

void Bzip2DecoderCache::drop(std::unique_ptr<Bzip2OwnDecoder> decoder) {
    if (decoder && budget_ != nullptr && decoder->charged > 0) {
        budget_->give(decoder->charged, false);
    }
}

}  // namespace bmr
