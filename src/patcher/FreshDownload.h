#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bzip2/Bzip2Decoder.h"
#include "patcher/DiskReserve.h"
#include "patcher/FileOps.h"
#include "patcher/KeptCopies.h"
#include "patcher/ResumeRecord.h"
#include "patcher/VerifiedSink.h"

namespace bmr {

class Bzip2Pool;

// How a full copy is kept for a later run: its pair in the temporary directory, what it is a
// copy of (the record's name, hash, compHash and size; the rest is the boundary reached), and
// how many decoded bytes lie between two records.
struct Keeping {
    KeptCopies copies;
    ResumeRecord identity;
    std::uint64_t every = 0;
    std::function<std::int64_t()> now;
};

// A full copy on its way in: the temporary file, the SHA-1 and the decoder its bytes pass
// through in one pass, and how many compressed bytes have gone in. It outlives a mirror
// that breaks off, so that the next mirror can carry on where that one stopped. A kept one
// outlives the run too: it commits a record now and then, and the next run carries on
// from the last one.
class FreshDownload {
public:
    // total: the compressed size the mirror announced, when it did; small copies then skip
    // the decoder's threads, and no body may bring more.
    FreshDownload(const std::filesystem::path& tempdir, DiskReserve reserve, Bzip2Pool* pool,
                  std::optional<std::uint64_t> total);
    // A copy kept for a later run, new or (from) continued after the earlier run's record:
    // its file cut to the record's length and hashed again, the decoder going on from the
    // record's boundary, and the compressed bytes before that counted as fed. Throws
    // FileError when the file cannot be continued so.
    FreshDownload(Keeping keeping, DiskReserve reserve, Bzip2Pool* pool, const std::optional<ResumeRecord>& from);
    // Removes a kept copy's pair unless keepForLaterRun() kept it.
    ~FreshDownload();
    FreshDownload(const FreshDownload&) = delete;
    FreshDownload& operator=(const FreshDownload&) = delete;

    // Throws TransportError, and the copy is spoilt, once the bytes fed pass the total.
    void feed(std::string_view piece);
    // The body has ended: the decoded rest goes out, and the digest of it all comes back.
    std::string finish();

    std::uint64_t fed() const { return fed_; }
    std::optional<std::uint64_t> total() const { return total_; }
    // Bytes that a later mirror may continue: some came, not all, and none too many.
    bool canContinue() const { return !spoilt_ && total_ && fed_ > 0 && fed_ < *total_; }
    void spoil() { spoilt_ = true; }
    // Part of it came from a mirror that continued another's transfer.
    bool resumed() const { return resumed_; }
    void markResumed() { resumed_ = true; }
    // It began in an earlier run.
    bool fromEarlierRun() const { return fromEarlierRun_; }
    // No mirror is left to finish it in this run: what came in whole is decoded and
    // recorded, and stays for the next run with the record. Call it once, last.
    void keepForLaterRun();
    TempFile& file() { return sink_.file(); }
    DiskReserve& reserve() { return sink_.reserve(); }

private:
    // Commits the last boundary once it lies `every` decoded bytes past the last record.
    void commitBoundary(std::uint64_t every);

    std::optional<Keeping> keeping_;
    VerifiedSink sink_;
    std::optional<std::uint64_t> total_;
    std::uint64_t fed_ = 0;
    bool spoilt_ = false;
    bool resumed_ = false;
    bool fromEarlierRun_ = false;
    // The decoded length the last record holds.
    std::uint64_t committed_ = 0;
    bool recorded_ = false;
    bool recordsFailed_ = false;
    bool kept_ = false;
    // Last, so that it goes first: it writes into the sink.
    Bzip2Decoder decoder_;
};

}  // namespace bmr
