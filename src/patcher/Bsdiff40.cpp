#include "patcher/Bsdiff40.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bzip2/Bzip2Reader.h"
#include "patcher/PatcherErrors.h"

namespace bmr {

namespace {

constexpr std::size_t OUTPUT_PIECE = 1u << 20;
constexpr std::size_t INPUT_CHUNK = 1u << 16;
// Positions in the old content stay far from the ends of int64, so moving them never overflows.
constexpr std::int64_t POSITION_LIMIT = std::int64_t{1} << 62;
// bsdiff writes a triple that only moves the old position now and then (about one in a
// hundred on real executables, a few in a row at most, and one first when the new
// content begins with bytes from elsewhere in the old). Beyond this allowance each needs
// a triple that wrote something, so that the work follows the output.
constexpr std::uint64_t FREE_EMPTY_TRIPLES = 64;

// What bzip2 can need for n bytes of input, generously: a block that is larger than this
// for the content it has to produce is not one bsdiff made.
std::uint64_t bzip2Bound(std::uint64_t n) { return n + n / 50 + (std::uint64_t{1} << 16); }

// 8 bytes little-endian, the top bit the sign, the rest the magnitude.
std::int64_t readOffset(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    const auto magnitude = static_cast<std::int64_t>(v & ~(std::uint64_t{1} << 63));
    return (v >> 63) != 0 ? -magnitude : magnitude;
}

[[noreturn]] void fail(const std::string& why) { throw PatchApplyError("patch cannot be applied: " + why); }

// One of the patch's three blocks: a single bzip2 stream lying in [begin, end) of the
// patch, decoded on demand into the caller's buffer. With a pool its blocks are decoded
// ahead on the pool's threads; without one, here as they are needed.
class BlockStream {
public:
    BlockStream(const ByteSource& patch, std::uint64_t begin, std::uint64_t end, const char* what, Bzip2Pool* pool)
        : patch_(patch),
          begin_(begin),
          position_(begin),
          end_(end),
          what_(what),
          input_(INPUT_CHUNK),
          reader_(openBzip2Reader(pool, end - begin)) {}

    // Exactly n bytes, or PatchApplyError when the stream has fewer.
    void read(char* out, std::size_t n) {
        while (n > 0) {
            if (decoded_.empty() && !pull()) {
                fail(std::string("the ") + what_ + " block ends early");
            }
            const std::size_t take = std::min(n, decoded_.size());
            std::memcpy(out, decoded_.data(), take);
            decoded_.remove_prefix(take);
            out += take;
            n -= take;
        }
    }

    // The block has to end here: its stream complete, nothing decoded left over, and no
    // bytes after the stream inside the block.
    void finish() {
        if (!decoded_.empty() || pull()) {
            fail(std::string("the ") + what_ + " block holds more data than the control data uses");
        }
        if (!reader_->ended()) {
            fail(std::string("the ") + what_ + " block ends early");
        }
        if (reader_->endOffset() != end_ - begin_) {
            fail(std::string("the ") + what_ + " block has bytes after its bzip2 stream");
        }
    }

private:
    // The next decoded bytes into decoded_; false when the stream has no more.
    bool pull() {
        try {
            for (;;) {
                while (position_ < end_ && reader_->wantsInput()) {
                    supply();
                }
                if (position_ == end_ && !inputEnded_) {
                    reader_->endOfInput();
                    inputEnded_ = true;
                }
                decoded_ = reader_->next(true);
                if (!decoded_.empty()) {
                    return true;
                }
                if (reader_->ended() || inputEnded_) {
                    return false;
                }
                supply();
            }
        } catch (const DecompressionError&) {
            fail(std::string("the ") + what_ + " block is not valid bzip2 data (code " +
                 std::to_string(reader_->dataError()) + ")");
        }
    }

    void supply() {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(end_ - position_, input_.size()));
        patch_.readAt(position_, input_.data(), chunk);
        position_ += chunk;
        reader_->supply(std::string_view(input_.data(), chunk));
    }

    const ByteSource& patch_;
    std::uint64_t begin_;
    std::uint64_t position_;
    std::uint64_t end_;
    const char* what_;
    std::vector<char> input_;
    std::unique_ptr<Bzip2Reader> reader_;
    std::string_view decoded_;
    bool inputEnded_ = false;
};

// Collects the new content and hands it on in whole pieces.
class Output {
public:
    explicit Output(const std::function<void(std::string_view)>& onOutput) : onOutput_(onOutput), buffer_(OUTPUT_PIECE) {}
    char* space() { return buffer_.data() + used_; }
    std::size_t room() const { return buffer_.size() - used_; }
    void commit(std::size_t n) {
        used_ += n;
        if (used_ == buffer_.size()) {
            flush();
        }
    }
    void flush() {
        if (used_ > 0) {
            onOutput_(std::string_view(buffer_.data(), used_));
            used_ = 0;
        }
    }

private:
    const std::function<void(std::string_view)>& onOutput_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

}  // namespace

std::uint64_t Bsdiff40Header::maxPatchSize() const {
    return BSDIFF_HEADER_SIZE + controlLength + diffLength + bzip2Bound(newSize);
}

Bsdiff40Header parseBsdiff40Header(std::string_view header, std::uint64_t maxNewSize) {
    if (header.size() < BSDIFF_HEADER_SIZE) {
        fail("it is shorter than the 32-byte BSDIFF40 header");
    }
    if (header.substr(0, 8) != "BSDIFF40") {
        fail("it does not begin with BSDIFF40");
    }
    const auto* p = reinterpret_cast<const unsigned char*>(header.data());
    const std::int64_t control = readOffset(p + 8);
    const std::int64_t diff = readOffset(p + 16);
    const std::int64_t newSize = readOffset(p + 24);
    if (control < 0 || diff < 0 || newSize < 0) {
        fail("its header holds a negative length");
    }
    Bsdiff40Header h{static_cast<std::uint64_t>(control), static_cast<std::uint64_t>(diff),
                     static_cast<std::uint64_t>(newSize)};
    if (h.newSize > maxNewSize) {
        fail("its header claims a new size of " + std::to_string(h.newSize) + " bytes");
    }
    // Each triple that writes moves the new position on, and those that write nothing are
    // paid for by them but for a few: at most 2 * newSize + FREE_EMPTY_TRIPLES of 24 bytes.
    // The diff block decodes to at most newSize bytes.
    if (h.controlLength > bzip2Bound(24 * (2 * h.newSize + FREE_EMPTY_TRIPLES)) ||
        h.diffLength > bzip2Bound(h.newSize)) {
        fail("its header claims blocks larger than the new content can need");
    }
    return h;
}

void applyBsdiff40(const ByteSource& patch, const ByteSource& old,
                   const std::function<void(std::string_view)>& onOutput, std::uint64_t maxNewSize, Bzip2Pool* pool) {
    const std::uint64_t patchSize = patch.size();
    char headerBytes[BSDIFF_HEADER_SIZE];
    if (patchSize < BSDIFF_HEADER_SIZE) {
        fail("it is shorter than the 32-byte BSDIFF40 header");
    }
    patch.readAt(0, headerBytes, BSDIFF_HEADER_SIZE);
    const Bsdiff40Header h = parseBsdiff40Header(std::string_view(headerBytes, BSDIFF_HEADER_SIZE), maxNewSize);
    const std::uint64_t body = patchSize - BSDIFF_HEADER_SIZE;
    if (h.controlLength > body || h.diffLength > body - h.controlLength) {
        fail("its header places blocks past the end of the patch");
    }
    const std::uint64_t diffBegin = BSDIFF_HEADER_SIZE + h.controlLength;
    const std::uint64_t extraBegin = diffBegin + h.diffLength;
    BlockStream control(patch, BSDIFF_HEADER_SIZE, diffBegin, "control", pool);
    BlockStream diff(patch, diffBegin, extraBegin, "diff", pool);
    BlockStream extra(patch, extraBegin, patchSize, "extra", pool);

    const auto oldSize = static_cast<std::int64_t>(std::min<std::uint64_t>(old.size(), POSITION_LIMIT));
    Output out(onOutput);
    std::vector<char> oldBytes(OUTPUT_PIECE);
    std::uint64_t newPos = 0;
    std::int64_t oldPos = 0;
    std::uint64_t writingTriples = 0;
    std::uint64_t emptyTriples = 0;
    while (newPos < h.newSize) {
        unsigned char triple[24];
        control.read(reinterpret_cast<char*>(triple), sizeof triple);
        const std::int64_t x = readOffset(triple);
        const std::int64_t y = readOffset(triple + 8);
        const std::int64_t z = readOffset(triple + 16);
        if (x < 0 || y < 0) {
            fail("its control data holds a negative length");
        }
        // A header may claim 2^38 bytes: triples that write nothing could then keep the
        // applier busy for hours without a byte of output.
        if (x == 0 && y == 0) {
            if (++emptyTriples > writingTriples + FREE_EMPTY_TRIPLES) {
                fail("its control data holds more entries that write nothing than a patch can need");
            }
        } else {
            ++writingTriples;
        }
        const std::uint64_t left = h.newSize - newPos;
        if (static_cast<std::uint64_t>(x) > left || static_cast<std::uint64_t>(y) > left - static_cast<std::uint64_t>(x)) {
            fail("its control data writes past the new size");
        }
        if (x > 0 && (oldPos < 0 || oldPos > oldSize || x > oldSize - oldPos)) {
            fail("its control data reads outside the old content");
        }
        // x bytes of diff, each added to the old byte at the same offset.
        for (auto remaining = static_cast<std::uint64_t>(x); remaining > 0;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, out.room()));
            char* dst = out.space();
            diff.read(dst, n);
            old.readAt(static_cast<std::uint64_t>(oldPos), oldBytes.data(), n);
            for (std::size_t i = 0; i < n; ++i) {
                dst[i] = static_cast<char>(static_cast<unsigned char>(dst[i]) + static_cast<unsigned char>(oldBytes[i]));
            }
            out.commit(n);
            oldPos += static_cast<std::int64_t>(n);
            remaining -= n;
        }
        // y bytes copied from the extra block.
        for (auto remaining = static_cast<std::uint64_t>(y); remaining > 0;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, out.room()));
            extra.read(out.space(), n);
            out.commit(n);
            remaining -= n;
        }
        newPos += static_cast<std::uint64_t>(x) + static_cast<std::uint64_t>(y);
        if (z > POSITION_LIMIT || z < -POSITION_LIMIT) {
            fail("its control data moves the old position out of range");
        }
        oldPos += z;
        if (oldPos > POSITION_LIMIT || oldPos < -POSITION_LIMIT) {
            fail("its control data moves the old position out of range");
        }
    }
    out.flush();
    control.finish();
    diff.finish();
    extra.finish();
}

void MemorySource::readAt(std::uint64_t offset, char* buffer, std::size_t n) const {
    if (offset > bytes_.size() || n > bytes_.size() - offset) {
        throw PatchApplyError("read past the end of " + std::to_string(bytes_.size()) + " bytes in memory");
    }
    std::memcpy(buffer, bytes_.data() + offset, n);
}

}  // namespace bmr
