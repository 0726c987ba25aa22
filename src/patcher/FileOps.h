#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/AtomicFile.h"

namespace bmr {

// A new file of the patch run under a unique "bmr-" name in the run's temporary
// directory: a download or a patched content on its way to the installation, or scratch
// (a patch being applied). Removed on destruction unless it was put in place.
class TempFile : public platform::AtomicFile {
public:
    explicit TempFile(const std::filesystem::path& directory, std::string_view prefix = "bmr-")
        : AtomicFile(directory, prefix) {}
    // At a name of its own, new or (with keep) continued after its first *keep bytes.
    TempFile(const std::filesystem::path& path, std::optional<std::uint64_t> keep) : AtomicFile(path, keep) {}

    // For a file that installAtomically puts in place later.
    void syncAndClose() {
        sync();
        close();
    }
};

// Puts the synced and closed file source in place of target by one atomic rename (the
// content copied to a sibling of target first when source lies on another volume, each
// piece announced to beforeWrite); on Windows an installed file in use is moved aside
// beside source first. source is gone afterwards.
inline void installAtomically(const std::filesystem::path& source, const std::filesystem::path& target,
                              const std::function<void(std::uint64_t)>& beforeWrite = {}) {
    platform::ReplaceOptions options;
    options.asideDirectory = source.has_parent_path() ? source.parent_path() : std::filesystem::path(".");
    options.beforeCopy = beforeWrite;
    platform::replaceWith(source, target, options);
}

// Creates directory (not its parents); one that exists already is reused as it is (the
// run's construction swept it), a link of that name (on Windows any reparse point, a
// junction included) is replaced by a real directory, its target untouched.
void prepareTempdir(const std::filesystem::path& directory);

}  // namespace bmr
