#include "bzip2/Bzip2BlockJob.h"

#include <algorithm>
#include <new>

#include "bzip2/Bzip2Framing.h"

namespace bmr {

namespace {

constexpr std::size_t STAGE_BYTES = std::size_t{1} << 16;
// An open block is fed only bits that lie before any candidate not yet confirmed by the
// bits behind it (the pipeline waits for 64 bits after a magic), with a byte to spare.
constexpr std::uint64_t OPEN_MARGIN_BITS = 64 + 8;
// After the block's end: the magic and the first byte of the CRC that follows it.
constexpr std::uint64_t TRAILER_BITS = BZIP2_MAGIC_BITS + 8;
// Blocks with fewer compressed bits go to libbz2.
constexpr std::uint64_t OWN_FROM_BITS = std::uint64_t{8} << 12;

}  // namespace

Bzip2BlockJob::Bzip2BlockJob(std::uint64_t startBit, char level, Bzip2TableCache* tables,
                             Bzip2DecoderCache* decoders, bool refuseOwn)
    : start_(startBit),
      header_{'B', 'Z', 'h', static_cast<unsigned char>(level)},
      tables_(tables),
      decoders_(decoders),
      refuseOwn_(refuseOwn) {}

Bzip2BlockJob::~Bzip2BlockJob() { release(); }

void Bzip2BlockJob::release() {
    if (initialised_) {
        BZ2_bzDecompressEnd(&stream_);
        initialised_ = false;
    }
    staged_ = {};
    raw_ = {};
    current_ = {};
    held_.clear();
}

std::uint64_t Bzip2BlockJob::nextBit() const {
    if (ownEnd_) {
        return *ownEnd_;
    }
    return fed_ <= 4 ? start_ : start_ + 8 * (fed_ - 4);
}

std::uint64_t Bzip2BlockJob::availableBytes(const Bounds& bounds) const {
    return bounds.available <= start_ ? 4 : 4 + (bounds.available - start_) / 8;
}

Bzip2BlockJob::Stage Bzip2BlockJob::fail(int code) {
    error_ = code;
    stage_ = Stage::Failed;
    release();
    return stage_;
}

void Bzip2BlockJob::fill(const Bzip2InputBuffer::View& input, std::uint64_t first, std::size_t n) {
    staged_.resize(n);
    std::size_t k = 0;
    for (; k < n && first + k < 4; ++k) {
        staged_[k] = header_[first + k];
    }
    if (k == n) {
        return;
    }
    const std::uint64_t bit = start_ + 8 * (first + k - 4);
    const std::size_t count = n - k;
    const unsigned shift = static_cast<unsigned>(bit % 8);
    raw_.resize(count + (shift != 0 ? 1 : 0));
    input.copy(bit / 8, raw_.data(), raw_.size());
    copyShifted(raw_.data(), shift, staged_.data() + k, count);
}

std::size_t Bzip2BlockJob::decompress() {
    const std::size_t room = BZIP2_CHUNK_BYTES - current_.size;
    stream_.next_out = current_.bytes.get() + current_.size;
    stream_.avail_out = static_cast<unsigned int>(room);
    const int rc = BZ2_bzDecompress(&stream_);
    const std::size_t produced = room - stream_.avail_out;
    current_.size += produced;
    if (rc != BZ_OK && rc != BZ_STREAM_END) {
        error_ = rc;
    }
    return produced;
}

bool Bzip2BlockJob::feedUntil(const Bzip2InputBuffer::View& input, std::uint64_t target) {
    for (;;) {
        if (stream_.avail_in == 0) {
            if (fed_ >= target) {
                return false;
            }
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(target - fed_, STAGE_BYTES));
            fill(input, fed_, n);
            fed_ += n;
            // bzlib takes non-const input pointers but does not write through them.
            stream_.next_in = reinterpret_cast<char*>(staged_.data());
            stream_.avail_in = static_cast<unsigned int>(n);
        }
        const std::size_t produced = decompress();
        if (produced > 0 || error_ != 0) {
            return produced > 0;
        }
    }
}

bool Bzip2BlockJob::emitCurrent(Bzip2ChunkSink& sink) {
    const bool more = sink.emit(std::move(current_));
    current_ = sink.freshChunk();
    return more;
}

bool Bzip2BlockJob::decodeOwn(const Bzip2InputBuffer::View& input, std::uint64_t end, Bzip2ChunkSink& sink) {
    std::unique_ptr<Bzip2OwnDecoder> own = decoders_->take(static_cast<char>(header_[3]));
    if (!own) {
        return false;
    }
    const std::uint64_t first = start_ / 8;
    own->input.resize(static_cast<std::size_t>((end + 7) / 8 - first));
    input.copy(first, own->input.data(), own->input.size());
    bzip2::BlockDecoder& d = own->decoder;
    const std::uint64_t from = start_ - 8 * first;
    const std::uint64_t to = end - 8 * first;
    // The block has to end exactly where the next magic starts: blocks follow each other
    // with no bit between them.
    bool ok = d.read(own->input, from, to, header_[3] - '0') == bzip2::BlockError::None && from + d.bitsConsumed() == to;
    std::size_t held = 0;
    while (ok) {
        Bzip2Chunk c = sink.freshChunk();
        const std::size_t n = d.write(reinterpret_cast<unsigned char*>(c.bytes.get()), BZIP2_CHUNK_BYTES);
        c.size = n;
        held += n;
        if (n > 0) {
            held_.push_back(std::move(c));
        }
        if (n < BZIP2_CHUNK_BYTES) {
            ok = d.finished() && d.status() == bzip2::BlockError::None && !refuseOwn_;
            break;
        }
        ok = held < OWN_HELD_BYTES;
    }
    decoders_->give(std::move(own));
    if (!ok) {
        held_.clear();
        return false;
    }
    ownEnd_ = end;
    return true;
}

Bzip2BlockJob::Stage Bzip2BlockJob::emitHeld(Bzip2ChunkSink& sink) {
    while (!held_.empty()) {
        Bzip2Chunk c = std::move(held_.front());
        held_.pop_front();
        if (!sink.emit(std::move(c)) && !held_.empty()) {
            return stage_;
        }
    }
    stage_ = Stage::Done;
    release();
    return stage_;
}

Bzip2BlockJob::Stage Bzip2BlockJob::run(const Bzip2InputBuffer::View& input, const Bounds& bounds,
                                        Bzip2ChunkSink& sink) {
    if (stage_ == Stage::Done || stage_ == Stage::Failed) {
        return stage_;
    }
    if (path_ == Path::Own) {
        return emitHeld(sink);
    }
    // Our decoder is tried once, before libbz2 has been given any of the block, and only on a
    // block large enough to repay building its tables, which costs more than libbz2 takes for
    // a whole tiny block.
    if (!initialised_ && path_ == Path::Libbz2 && decoders_ != nullptr && bounds.end &&
        *bounds.end - start_ >= OWN_FROM_BITS && bounds.available >= *bounds.end &&
        (*bounds.end + 7) / 8 <= input.end()) {
        if (decodeOwn(input, *bounds.end, sink)) {
            path_ = Path::Own;
            stage_ = Stage::Output;
            return emitHeld(sink);
        }
        path_ = Path::Fallback;
    }
    if (!initialised_) {
        if (tables_ != nullptr) {
            stream_.bzalloc = &Bzip2TableCache::allocate;
            stream_.bzfree = &Bzip2TableCache::release;
            stream_.opaque = tables_;
        }
        const int rc = BZ2_bzDecompressInit(&stream_, 0, 0);
        if (rc == BZ_MEM_ERROR) {
            throw std::bad_alloc();
        }
        if (rc != BZ_OK) {
            return fail(rc);
        }
        initialised_ = true;
        current_ = sink.freshChunk();
    }

    if (stage_ == Stage::Body) {
        const std::uint64_t available = availableBytes(bounds);
        if (bounds.end) {
            // The byte holding the bit before the guessed end: the block's end has to be
            // decoded in it, not before.
            const std::uint64_t window = (BZIP2_HEADER_BITS + *bounds.end - start_ - 1) / 8;
            if (feedUntil(input, window)) {
                return fail(BZ_DATA_ERROR);
            }
            if (error_ != 0) {
                return fail(error_);
            }
            if (!feedUntil(input, std::max(window + 1, fed_))) {
                return error_ != 0 ? fail(error_) : stage_;
            }
        } else {
            std::uint64_t target = available;
            if (!bounds.final) {
                const std::uint64_t safe =
                    bounds.available > start_ + OPEN_MARGIN_BITS ? bounds.available - OPEN_MARGIN_BITS : start_;
                target = std::min(available, 4 + (safe - start_) / 8);
            }
            const bool ended = feedUntil(input, target);
            if (error_ != 0) {
                return fail(error_);
            }
            if (!ended) {
                return stage_;
            }
            // With the end unknown, a block end found where no magic can follow is damage.
            if (!bounds.final) {
                return fail(BZ_DATA_ERROR);
            }
        }
        if (error_ != 0) {
            return fail(error_);
        }
        stage_ = Stage::Output;
    }

    if (stage_ == Stage::Output) {
        for (;;) {
            if (current_.size == BZIP2_CHUNK_BYTES && !emitCurrent(sink)) {
                return stage_;
            }
            const std::size_t room = BZIP2_CHUNK_BYTES - current_.size;
            const std::size_t produced = decompress();
            if (error_ != 0) {
                return fail(error_);
            }
            // bzlib stops short of filling the room only when the block's bytes are all
            // out and their CRC has matched.
            if (produced < room) {
                break;
            }
        }
        if (current_.size > 0) {
            // The last of the block's bytes: no fresh chunk after it, or every block would
            // take one only to free it.
            sink.emit(std::move(current_));
            current_ = {};
        }
        stage_ = Stage::Trailer;
    }

    if (stage_ == Stage::Trailer) {
        std::uint64_t target = availableBytes(bounds);
        if (bounds.end) {
            target = std::min(target, (BZIP2_HEADER_BITS + *bounds.end - start_ + TRAILER_BITS + 7) / 8);
        }
        if (feedUntil(input, target) || error_ != 0) {
            return fail(error_ != 0 ? error_ : BZ_DATA_ERROR);
        }
        stage_ = Stage::Done;
        release();
    }
    return stage_;
}

}  // namespace bmr
