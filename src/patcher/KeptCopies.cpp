#include "patcher/KeptCopies.h"

#include <set>
#include <string>
#include <system_error>

#include "common/Errors.h"
#include "common/PathText.h"
#include "patcher/ReadOnlyFile.h"
#include "platform/AtomicFile.h"
#include "platform/TreeRemoval.h"

namespace bmr {
namespace fs = std::filesystem;

namespace {

bool isRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

}  // namespace

fs::path KeptCopies::dataOf(std::string_view name) const {
    return directory_ / pathFromUtf8(keptCopyKey(name) + std::string(KEPT_DATA_SUFFIX));
}

fs::path KeptCopies::recordOf(std::string_view name) const {
    return directory_ / pathFromUtf8(keptCopyKey(name) + std::string(KEPT_RECORD_SUFFIX));
}

std::optional<ResumeRecord> KeptCopies::readRecord(const fs::path& path) const {
    if (!isRegularFile(path)) {
        return std::nullopt;
    }
    try {
        const ReadOnlyFile file(path);
        if (file.size() > RESUME_RECORD_MAX_BYTES) {
            return std::nullopt;
        }
        std::string text(static_cast<std::size_t>(file.size()), '\0');
        file.readAt(0, text.data(), text.size());
        return parseResumeRecord(text);
    } catch (const FileError&) {
        return std::nullopt;
    }
}

std::optional<ResumeRecord> KeptCopies::find(std::string_view name) const {
    auto record = readRecord(recordOf(name));
    // A record under another file's name was not written for this one.
    if (!record || record->name != name) {
        return std::nullopt;
    }
    const fs::path data = dataOf(name);
    std::error_code ec;
    if (!isRegularFile(data) || fs::file_size(data, ec) < record->decoded || ec) {
        return std::nullopt;
    }
    return record;
}

void KeptCopies::commit(const ResumeRecord& record) const {
    platform::AtomicFile file(directory_, "bmr-");
    file.write(resumeRecordText(record));
    file.commit(recordOf(record.name));
}

void KeptCopies::discard(std::string_view name) const {
    std::error_code ec;
    // The record first: data without a record is swept, a record without its data is never used.
    fs::remove(recordOf(name), ec);
    fs::remove(dataOf(name), ec);
}

void KeptCopies::sweep(const std::function<bool(const ResumeRecord&)>& keep) const {
    // A link or a file of the directory's name is not the run's: a run that needs the
    // directory replaces a link with it (prepareTempdir), never follows it.
    if (platform::inspectEntry(directory_) != platform::EntryKind::Directory) {
        return;
    }
    std::set<fs::path> kept;
    std::error_code ec;
    for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        if (entry.extension() != pathFromUtf8(KEPT_RECORD_SUFFIX)) {
            continue;
        }
        const auto record = readRecord(entry);
        if (record && entry.filename() == recordOf(record->name).filename() && find(record->name) && keep(*record)) {
            kept.insert(entry.filename());
            kept.insert(dataOf(record->name).filename());
        }
    }
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
        if (kept.count(it->path().filename()) == 0) {
            doomed.push_back(it->path());
        }
    }
    for (const auto& entry : doomed) {
        // Entry by entry, a link never followed.
        platform::removeTree(entry);
    }
    if (kept.empty()) {
        fs::remove(directory_, ec);
    }
}

}  // namespace bmr
