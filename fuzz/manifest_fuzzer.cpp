// The mirror list and the patch manifest as a patch run reads them, with the name
// check. Besides not crashing, every name the run accepts must stay inside the
// installation directory once joined to it.

#include <cstdlib>
#include <filesystem>

#include "FuzzInput.h"
#include "common/Errors.h"
#include "common/OutsideJson.h"
#include "patcher/Manifest.h"
#include "patcher/PatchRules.h"

namespace {

void mustStayInside(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path base("/install/game");
    const fs::path joined = (base / name).lexically_normal();
    const auto [end, rest] = std::mismatch(base.begin(), base.end(), joined.begin(), joined.end());
    if (end != base.end() || rest == joined.end()) {
        std::abort();  // the check let through a name that leaves the installation
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bmr;
    const std::string text(fuzz::asText(data, size));
    for (const NameRules rules : {NameRules::Posix, NameRules::Windows}) {
        if (isSafeManifestName(text, rules)) {
            mustStayInside(text);
        }
    }
    // The same parse the patch run's client applies to a reply body.
    const auto document = parseOutsideJsonOrDiscarded(text);
    if (document.is_discarded()) {
        return 0;
    }
    try {
        (void)readMirrorList(document, "fuzz");
    } catch (const FormatError&) {
    }
    for (const char* platform : {"linux", "win64", "win32"}) {
        try {
            const NameRules rules = nameRulesFor(platform == std::string("linux") ? "linux" : "win32");
            readManifest(
                document, platform, rules, [](const std::string&) {},
                [](const ManifestEntry& entry) { mustStayInside(entry.name); });
        } catch (const FormatError&) {
        }
    }
    return 0;
}
