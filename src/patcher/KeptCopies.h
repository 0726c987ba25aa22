#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "patcher/ResumeRecord.h"

namespace bmr {

// The full copies in progress that a temporary directory keeps from one run to the next:
// each a pair of its decoded bytes and its record (see ResumeRecord.h). Only the run
// holding the installation's lock touches them.
class KeptCopies {
public:
    explicit KeptCopies(std::filesystem::path directory) : directory_(std::move(directory)) {}

    std::filesystem::path dataOf(std::string_view name) const;
    std::filesystem::path recordOf(std::string_view name) const;

    // The record of name's copy, when a whole one is there beside a file holding at least
    // the decoded bytes it names.
    std::optional<ResumeRecord> find(std::string_view name) const;
    // Commits the record: written beside it, flushed, then renamed over the old one, so that
    // a kill leaves the old record or the new. Throws FileError.
    void commit(const ResumeRecord& record) const;
    // Removes name's pair; what cannot be removed stays, to be swept later.
    void discard(std::string_view name) const;

    // Removes everything in the directory but the pairs whose record keep accepts, and the
    // directory itself when nothing stays. A link or a file of the directory's name is not
    // followed and stays. Errors are ignored:
    // whatever cannot go (a moved-aside file still in use, a read-only installation) stays.
    void sweep(const std::function<bool(const ResumeRecord&)>& keep) const;

private:
    std::optional<ResumeRecord> readRecord(const std::filesystem::path& path) const;

    std::filesystem::path directory_;
};

}  // namespace bmr
