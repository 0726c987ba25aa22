#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "patcher/ManagedFile.h"
#include "patcher/PatchRules.h"

namespace bmr {

// One manifest entry selected for this platform, ready to become a ManagedFile.
struct ManifestEntry {
    std::string name;
    std::optional<std::string> hash;
    std::optional<std::string> compHash;
    std::optional<std::string> dl;  // nullopt: the file's own name
    ManagedFile::PatchTable patches;
};

// A mirror-list document as a source gave it. Throws FormatError unless it is a list
// of texts.
std::vector<std::string> readMirrorList(const nlohmann::ordered_json& list, const std::string& source);

// Goes through a patch-manifest document in order and hands each entry whose "only"
// holds `platform` to `selected`, before it looks at the next. A name that could reach
// outside the installation, or one of the launcher's own files, goes to `unsafeName`
// instead. Throws FormatError for an entry without "only", or a selected entry without
// the members a file needs.
void readManifest(const nlohmann::ordered_json& manifest, const std::string& platform, NameRules rules,
                  const std::function<void(const std::string&)>& unsafeName,
                  const std::function<void(ManifestEntry)>& selected);

}  // namespace bmr
