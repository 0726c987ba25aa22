#include "patcher/FreshDownload.h"

#include <algorithm>
#include <utility>

#include "patcher/PatcherErrors.h"

namespace bmr {

namespace {

std::optional<std::uint64_t> keptLength(const std::optional<ResumeRecord>& from) {
    return from ? std::optional<std::uint64_t>(from->decoded) : std::nullopt;
}

std::filesystem::path dataFile(const Keeping& keeping, bool continued) {
    if (!continued) {
        // Whatever an earlier copy of this file left is not what this one continues.
        keeping.copies.discard(keeping.identity.name);
    }
    return keeping.copies.dataOf(keeping.identity.name);
}

std::unique_ptr<Bzip2Reader> keptReader(Bzip2Pool* pool, std::uint64_t total, const std::optional<ResumeRecord>& from) {
    Bzip2ReaderOptions options;
    options.boundaries = true;
    if (from) {
        options.continueFrom = Bzip2Boundary{from->bit, from->level, from->combinedCrc, from->decoded};
    }
    return openBzip2Reader(pool, total, options);
}

}  // namespace

FreshDownload::FreshDownload(const std::filesystem::path& tempdir, DiskReserve reserve, Bzip2Pool* pool,
                             std::optional<std::uint64_t> total)
    : sink_(tempdir, std::move(reserve)),
      total_(total),
      decoder_([this](std::string_view piece) { sink_.write(piece); }, pool, total) {}

FreshDownload::FreshDownload(Keeping keeping, DiskReserve reserve, Bzip2Pool* pool,
                             const std::optional<ResumeRecord>& from)
    : keeping_(std::move(keeping)),
      sink_(dataFile(*keeping_, from.has_value()), keptLength(from), std::move(reserve)),
      total_(keeping_->identity.size),
      fed_(from ? from->bit / 8 : 0),
      fromEarlierRun_(from.has_value()),
      committed_(from ? from->decoded : 0),
      // Its record stays the commitment until a newer one replaces it.
      recorded_(from.has_value()),
      decoder_([this](std::string_view piece) { sink_.write(piece); }, keptReader(pool, *total_, from)) {}

FreshDownload::~FreshDownload() {
    if (keeping_ && !kept_) {
        // Installed (the data file is in place by now) or given up: nothing to continue.
        keeping_->copies.discard(keeping_->identity.name);
    }
}

void FreshDownload::feed(std::string_view piece) {
    // Each reply is capped on its own; this holds two mirrors' replies together to the size.
    if (total_ && fed_ + piece.size() > *total_) {
        spoilt_ = true;
        throw TransportError("the download sends more than the " + std::to_string(*total_) + " bytes announced");
    }
    fed_ += piece.size();
    decoder_.feed(piece);
    if (keeping_ && !recordsFailed_) {
        commitBoundary(keeping_->every);
    }
}

void FreshDownload::commitBoundary(std::uint64_t every) {
    // Every byte the decoder handed out has been written by now, and a boundary never lies
    // past what it handed out.
    const auto boundary = decoder_.reader().lastBoundary();
    if (!boundary || boundary->decoded < committed_ + std::max<std::uint64_t>(every, 1) ||
        boundary->bit / 8 >= *total_) {
        return;
    }
    ResumeRecord record = keeping_->identity;
    record.bit = boundary->bit;
    record.level = boundary->level;
    record.combinedCrc = boundary->combinedCrc;
    record.decoded = boundary->decoded;
    record.written = keeping_->now();
    try {
        // The bytes the record vouches for reach the disk before it does: after a power cut
        // a record must not name bytes the file never got.
        sink_.file().sync();
        keeping_->copies.commit(record);
    } catch (const FileError&) {
        // Only a later run would miss it; this one goes on without records, and its last
        // record stays as good as it was.
        recordsFailed_ = true;
        return;
    }
    committed_ = boundary->decoded;
    recorded_ = true;
}

void FreshDownload::keepForLaterRun() {
    if (!keeping_ || spoilt_) {
        return;
    }
    if (!recordsFailed_) {
        try {
            // The blocks that came in whole but are still in the decoder's hands are decoded
            // and recorded too, rather than fetched again next time. A block cut short ends
            // the output without an error.
            decoder_.finish();
            commitBoundary(1);
        } catch (const std::exception&) {
            // Damaged further on, or no room to write it: the last record holds what it held.
        }
    }
    if (recorded_) {
        sink_.file().release();
        kept_ = true;
    }
}

std::string FreshDownload::finish() {
    decoder_.finish();
    return sink_.hexDigest();
}

}  // namespace bmr
