#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/PatcherHttpClient.h"
#include "patcher/PatchRules.h"
#include "patcher/VolumeSpace.h"

namespace bmr {

class Bzip2Pool;
class DigestCache;
class ManagedFile;

// Full copies kept from one run for the next (see KeptCopies.h): those of at least `from`
// compressed bytes commit a record every `every` decoded bytes or so.
struct KeepPolicy {
    std::uint64_t from = 0;
    std::uint64_t every = 0;
};

// What a managed file reaches through the patch run it belongs to. Every call may come
// from any patch worker at once, and during construction from the launcher worker.
class PatchRun {
public:
    virtual ~PatchRun() = default;

    // The mirrors still in the run, in the order they are tried.
    virtual std::vector<std::string> mirrorsCopy() const = 0;
    virtual void removeMirror(const std::string& mirror) = 0;
    // One console line, never interleaved with another worker's.
    virtual void print(const std::string& line) const = 0;

    // During construction, the HEAD reply of the file being made from that mirror.
    virtual net::HeadReply head(const std::string& mirror, const std::string& url) = 0;
    // The transfers of net::PatcherHttpClient, with its failures and size caps.
    virtual void getStreamed(const std::string& url, const std::function<void(std::string_view)>& onPiece,
                             std::uint64_t maxBytes) = 0;
    virtual void getStreamedFrom(const std::string& url, std::uint64_t from,
                                 const std::function<void(const net::BodyStart&)>& onStart,
                                 const std::function<void(std::string_view)>& onPiece, std::uint64_t maxBytes) = 0;

    // The directory for the run's temporary files, made at the first call.
    virtual std::string tempdir() const = 0;
    virtual Bzip2Pool& bzip2Pool() = 0;
    virtual DigestCache& digests() = 0;
    // The figures of the volume that holds the installation.
    virtual VolumeSpace installationSpace() const = 0;
    virtual NameRules nameRules() const = 0;
    // Whether and how full copies are kept for a later run; by default they are not.
    virtual std::optional<KeepPolicy> keepPolicy() const { return std::nullopt; }
    // Seconds since 1970, for the age of what is kept.
    virtual std::int64_t wallSeconds() const { return 0; }

    // The file's current transfer speed for the progress line, and its end.
    virtual void reportSpeed(const ManagedFile& file, double speed) = 0;
    virtual void removeSpeed(const ManagedFile& file) = 0;
};

}  // namespace bmr
