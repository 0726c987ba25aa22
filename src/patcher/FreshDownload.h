#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bzip2/Bzip2Decoder.h"
#include "patcher/DiskReserve.h"
#include "patcher/FileOps.h"
#include "patcher/VerifiedSink.h"

namespace bmr {

class Bzip2Pool;

// A full copy on its way in: the temporary file, the SHA-1 and the decoder its bytes pass
// through in one pass, and how many compressed bytes have gone in. It outlives a mirror
// that breaks off, so that the next mirror can carry on where that one stopped.
class FreshDownload {
public:
    // total: the compressed size the mirror announced, when it did; small copies then skip
    // the decoder's threads, and no body may bring more.
    FreshDownload(const std::filesystem::path& tempdir, DiskReserve reserve, Bzip2Pool* pool,
                  std::optional<std::uint64_t> total);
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
    TempFile& file() { return sink_.file(); }
    DiskReserve& reserve() { return sink_.reserve(); }

private:
    VerifiedSink sink_;
    std::optional<std::uint64_t> total_;
    std::uint64_t fed_ = 0;
    bool spoilt_ = false;
    bool resumed_ = false;
    // Last, so that it goes first: it writes into the sink.
    Bzip2Decoder decoder_;
};

}  // namespace bmr
