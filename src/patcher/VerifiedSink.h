#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "patcher/DiskReserve.h"
#include "patcher/FileOps.h"
#include "patcher/Sha1.h"

namespace bmr {

// Where content the run will check lands: each piece is announced to the disk reserve,
// hashed and written to a temporary file, in that order, so that the digest always
// describes exactly the bytes on disk and a full volume stops the write before it happens.
class VerifiedSink {
public:
    VerifiedSink(const std::filesystem::path& tempdir, DiskReserve reserve);
    // Into the file at path: new, or with keep, continued after its first *keep bytes, which
    // are read and hashed again first (a digest's state is not worth storing: the disk reads
    // faster than any mirror sends).
    VerifiedSink(const std::filesystem::path& path, std::optional<std::uint64_t> keep, DiskReserve reserve);
    VerifiedSink(const VerifiedSink&) = delete;
    VerifiedSink& operator=(const VerifiedSink&) = delete;

    void write(std::string_view piece);
    // The SHA-1 of everything written; call once, at the end.
    std::string hexDigest() { return sha_.hexDigest(); }

    TempFile& file() { return out_; }
    DiskReserve& reserve() { return reserve_; }

private:
    TempFile out_;
    Sha1 sha_;
    DiskReserve reserve_;
};

}  // namespace bmr
