/*
 * Uninstalls in two steps: planRemoval only reads the disk and lists what may go, and remove then
 * deletes from that list. Recorded names come from the digest cache and pass a name check and a
 * check for links on their way before they enter the plan. The launcher's own files are found by
 * listing the top folder instead. The Plan is all that passes between the steps, so a caller can
 * use its size without deleting anything.
 */
#include "GameFiles.h"

#include <algorithm>
#include <fstream>
#include <set>

#include "common/PathText.h"
#include "patcher/DigestCache.h"
#include "platform/TreeRemoval.h"

namespace bmr::uninstall {
namespace fs = std::filesystem;
using platform::EntryKind;

namespace {

// Any failure gives an empty list, so a missing or damaged cache leaves only the launcher's own
// top-level files to remove.
std::vector<std::string> recordedNames(const fs::path& installation) {
    const fs::path path = installation / DigestCache::FILE_NAME;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // The size limit comes before the buffer is allocated. The entry's kind is checked too because
    // file_size follows links.
    if (ec || platform::inspectEntry(path) != EntryKind::Other || size > DigestCache::MAX_FILE_SIZE) {
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        return {};
    }
    const auto entries = decodeDigests(bytes);
    std::vector<std::string> names;
    if (entries) {
        for (const auto& [name, entry] : *entries) {
            names.push_back(name);
        }
    }
    return names;
}

// Each folder on the way to name must be a real folder: a link there could lead anywhere.
bool reachableWithoutLinks(const fs::path& installation, const std::string& name) {
    fs::path at = installation;
    std::size_t start = 0;
    // For "data/maps/a.bin" this checks "data", then "data/maps". The last part is left to the
    // caller, and a name without a slash passes at once.
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', start)) {
        at /= pathFromUtf8(name.substr(start, slash - start));
        if (platform::inspectEntry(at) != EntryKind::Directory) {
            return false;
        }
        start = slash + 1;
    }
    return true;
}

}  // namespace

Plan planRemoval(const fs::path& installation, NameRules rules) {
    Plan plan;
    std::set<std::string> folders;
    for (const std::string& name : recordedNames(installation)) {
        // A name the launcher would not have installed is not taken from the file either.
        if (!isSafeManifestName(name, rules) || !reachableWithoutLinks(installation, name)) {
            continue;
        }
        const fs::path path = installation / pathFromUtf8(name);
        const EntryKind kind = platform::inspectEntry(path);
        if (kind != EntryKind::Other && kind != EntryKind::Link) {
            continue;
        }
        plan.files.push_back(name);
        std::error_code ec;
        if (kind == EntryKind::Other) {
            const auto size = fs::file_size(path, ec);
            // Links and the launcher's own files found below add nothing to this total.
            plan.bytes += ec ? 0 : size;
        }
        // "a/b/c.bin" adds "a/b", then "a". The slash > 0 test keeps slash - 1 from wrapping round
        // to npos, which would search the whole name again.
        for (std::size_t slash = name.rfind('/'); slash != std::string::npos && slash > 0;
             slash = name.rfind('/', slash - 1)) {
            folders.insert(name.substr(0, slash));
        }
    }
    std::error_code ec;
    for (fs::directory_iterator it(installation, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = utf8Of(it->path().filename());
        if (isLauncherOwnFile(name)) {
            plan.files.push_back(name);
        }
    }
    plan.folders.assign(folders.begin(), folders.end());
    // More slashes means deeper: "a/b" goes before "a", which can only be empty once "a/b" is
    // gone.
    std::sort(plan.folders.begin(), plan.folders.end(), [](const std::string& a, const std::string& b) {
        return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
    });
    return plan;
}

bool remove(const fs::path& installation, const Plan& plan, const std::function<void(const std::string&)>& report) {
    bool complete = true;
    for (const std::string& name : plan.files) {
        const fs::path path = installation / pathFromUtf8(name);
        bool removed = false;
        switch (platform::inspectEntry(path)) {
            case EntryKind::Missing:
                // Already gone is no failure. This also covers a name listed twice, once from the
                // cache and once from the top folder.
                continue;
            case EntryKind::Link:
                removed = platform::removeLink(path);
                break;
            case EntryKind::Directory:
                // Only the launcher's own entries at the top (its .temp) are trees.
                removed = name.find('/') == std::string::npos && isLauncherOwnFile(name) && platform::removeTree(path);
                break;
            case EntryKind::Other: {
                std::error_code ec;
                removed = fs::remove(path, ec);
                break;
            }
        }
        if (removed) {
            report(name);
        } else {
            complete = false;
        }
    }
    for (const std::string& folder : plan.folders) {
        std::error_code ec;
        const fs::path path = installation / pathFromUtf8(folder);
        // A folder that stays does not change the result, which speaks for plan.files alone.
        if (platform::inspectEntry(path) == EntryKind::Directory && fs::is_empty(path, ec) && !ec) {
            fs::remove(path, ec);
        }
    }
    return complete;
}

}  // namespace bmr::uninstall
