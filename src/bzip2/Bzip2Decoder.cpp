#include "bzip2/Bzip2Decoder.h"

#include <algorithm>
#include <utility>

#include "bzip2/Bzip2Errors.h"

namespace bmr {

namespace {

// A piece as large as the whole file goes in bit by bit, so that what is held stays bounded.
constexpr std::size_t SLICE_BYTES = std::size_t{1} << 18;

}  // namespace

Bzip2Decoder::Bzip2Decoder(std::function<void(std::string_view)> onOutput, Bzip2Pool* pool,
                           std::optional<std::uint64_t> compressedSize)
    : Bzip2Decoder(std::move(onOutput), openBzip2Reader(pool, compressedSize)) {}

Bzip2Decoder::Bzip2Decoder(std::function<void(std::string_view)> onOutput, std::unique_ptr<Bzip2Reader> reader)
    : onOutput_(std::move(onOutput)), reader_(std::move(reader)) {
    // A continued stream is supplied from its boundary's byte on, and the reader counts
    // offsets from the stream's start.
    if (const auto from = reader_->lastBoundary()) {
        received_ = from->bit / 8;
    }
}

Bzip2Decoder::~Bzip2Decoder() = default;

void Bzip2Decoder::feed(std::string_view piece) {
    if (piece.empty()) {
        return;
    }
    // Whether this piece comes after the end depends on where the stream ended, which the
    // blocks before it decide.
    while (!reader_->ended() && reader_->endUnresolvedBefore(received_)) {
        const std::string_view out = reader_->next(true);
        if (out.empty()) {
            break;
        }
        onOutput_(out);
    }
    if (reader_->ended()) {
        throw DecompressionError("data after the end of the bzip2 stream");
    }
    received_ += piece.size();
    while (!piece.empty() && !reader_->ended()) {
        const std::string_view slice = piece.substr(0, SLICE_BYTES);
        reader_->supply(slice);
        piece.remove_prefix(slice.size());
        handOut(true);
    }
}

void Bzip2Decoder::handOut(bool waitWhileFull) {
    for (;;) {
        const std::string_view out = reader_->next(waitWhileFull && !reader_->wantsInput());
        if (out.empty()) {
            return;
        }
        onOutput_(out);
    }
}

void Bzip2Decoder::finish() {
    reader_->endOfInput();
    for (;;) {
        const std::string_view out = reader_->next(true);
        if (out.empty()) {
            return;
        }
        onOutput_(out);
    }
}

}  // namespace bmr
