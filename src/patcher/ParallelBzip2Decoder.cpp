#include "patcher/ParallelBzip2Decoder.h"

#include <algorithm>
#include <utility>

#include "patcher/Bzip2Pool.h"
#include "patcher/PatcherErrors.h"

namespace bmr {

namespace {

// A piece as large as the whole file goes in bit by bit, so that what is held stays bounded.
constexpr std::size_t SLICE_BYTES = std::size_t{1} << 18;

}  // namespace

ParallelBzip2Decoder::ParallelBzip2Decoder(std::function<void(std::string_view)> onOutput, Bzip2Pool* pool,
                                           std::optional<std::uint64_t> compressedSize)
    : onOutput_(std::move(onOutput)) {
    // A pool without threads still runs the block pipeline, all of it on this thread: the
    // same work in a fixed order, which the fuzz targets rely on to repeat a run exactly.
    if (pool == nullptr || (compressedSize && *compressedSize < SEQUENTIAL_BELOW)) {
        sequential_ = std::make_unique<Bzip2Decoder>(onOutput_);
    } else {
        pipeline_ = std::make_unique<Bzip2BlockPipeline>(pool);
    }
}

ParallelBzip2Decoder::~ParallelBzip2Decoder() = default;

void ParallelBzip2Decoder::feed(std::string_view piece) {
    if (sequential_) {
        sequential_->feed(piece);
        return;
    }
    if (piece.empty()) {
        return;
    }
    // Whether this piece comes after the end depends on where the stream ended, which the
    // blocks before it decide.
    while (!pipeline_->ended() && pipeline_->endUnresolvedBefore(received_)) {
        const std::string_view out = pipeline_->next(true);
        if (out.empty()) {
            break;
        }
        onOutput_(out);
    }
    if (pipeline_->ended()) {
        throw DecompressionError("data after the end of the bzip2 stream");
    }
    // Counted after the check above, which needs the offset where this piece begins.
    received_ += piece.size();
    while (!piece.empty() && !pipeline_->ended()) {
        // A 600,000-byte piece goes in as 262,144, 262,144 and 75,712 bytes.
        const std::string_view slice = piece.substr(0, SLICE_BYTES);
        pipeline_->supply(slice);
        piece.remove_prefix(slice.size());
        handOut(true);
    }
}

void ParallelBzip2Decoder::handOut(bool waitWhileFull) {
    for (;;) {
        // Waits only while the pipeline wants no more input; otherwise it hands out what is ready
        // and returns, so that feed can supply the next slice.
        const std::string_view out = pipeline_->next(waitWhileFull && !pipeline_->wantsInput());
        if (out.empty()) {
            return;
        }
        onOutput_(out);
    }
}

void ParallelBzip2Decoder::finish() {
    if (sequential_) {
        return;
    }
    pipeline_->endOfInput();
    for (;;) {
        const std::string_view out = pipeline_->next(true);
        if (out.empty()) {
            return;
        }
        onOutput_(out);
    }
}

bool ParallelBzip2Decoder::ended() const { return sequential_ ? sequential_->ended() : pipeline_->ended(); }

}  // namespace bmr
