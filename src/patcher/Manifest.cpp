/*
 * Turns parsed JSON from the update sources into checked C++ values. The manifest walk filters
 * each entry by platform, then by name, and only then demands the remaining members, so an entry
 * for another platform may lack them. Accepted entries go out through a callback one at a time, so
 * those before a malformed entry have already been handed on when FormatError is thrown.
 */
#include "patcher/Manifest.h"

#include <algorithm>

#include "common/Errors.h"
#include "patcher/PatchRules.h"

namespace bmr {
namespace {

std::optional<std::string> optionalText(const nlohmann::ordered_json& entry, const char* member,
                                        const std::string& name) {
    // The member must exist, since at() otherwise throws the JSON library's own error;
    // readManifest checks that first.
    const auto& value = entry.at(member);
    if (value.is_null()) {
        return std::nullopt;
    }
    if (!value.is_string()) {
        throw FormatError("manifest entry " + name + ": \"" + member + "\" is not text");
    }
    return value.get<std::string>();
}

}  // namespace

std::vector<std::string> readMirrorList(const nlohmann::ordered_json& list, const std::string& source) {
    // An empty list passes and gives an empty vector.
    if (!list.is_array() || !std::all_of(list.begin(), list.end(), [](const auto& v) { return v.is_string(); })) {
        throw FormatError("mirror list from " + source + " is not a list of addresses");
    }
    return list.get<std::vector<std::string>>();
}

void readManifest(const nlohmann::ordered_json& manifest, const std::string& platform, NameRules rules,
                  const std::function<void(const std::string&)>& unsafeName,
                  const std::function<void(ManifestEntry)>& selected) {
    if (!manifest.is_object()) {
        throw FormatError("the patch manifest is not an object");
    }
    for (const auto& [name, entry] : manifest.items()) {
        if (!entry.is_object() || !entry.contains("only") || !entry.at("only").is_array()) {
            throw FormatError("manifest entry " + name + " has no \"only\" list");
        }
        const auto& only = entry.at("only");
        // Compared as JSON values, so an element that is not text simply does not match.
        if (std::find(only.begin(), only.end(), nlohmann::ordered_json(platform)) == only.end()) {
            continue;
        }
        if (!isSafeManifestName(name, rules)) {
            // A name that could reach outside the installation, or one of the launcher's
            // own files, is never touched.
            unsafeName(name);
            continue;
        }
        for (const char* member : {"hash", "dl", "compHash", "patches"}) {
            if (!entry.contains(member)) {
                throw FormatError("manifest entry " + name + " lacks \"" + member + "\"");
            }
        }
        const auto& patches = entry.at("patches");
        if (!patches.is_object()) {
            throw FormatError("manifest entry " + name + ": \"patches\" is not an object");
        }
        ManifestEntry file;
        file.name = name;
        file.hash = optionalText(entry, "hash", name);
        // Carried along, never compared: any value will do.
        if (entry.at("compHash").is_string()) {
            file.compHash = entry.at("compHash").get<std::string>();
        }
        file.dl = optionalText(entry, "dl", name);
        // The key is the digest of the installed content a patch starts from, as
        // ManagedFile::getPatch looks it up; the descriptor's members are checked only when
        // doPatch uses it.
        for (const auto& [digest, descriptor] : patches.items()) {
            file.patches.emplace(digest, descriptor);
        }
        selected(std::move(file));
    }
}

}  // namespace bmr
