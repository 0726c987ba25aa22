// The launcher-update descriptor as the update check reads it: the body, the first
// element's members, and the version comparison both ways round.

#include "FuzzInput.h"
#include "common/Errors.h"
#include "launcher/LauncherUpdate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bmr;
    const DescriptorFetch fetched = readDescriptorBody(std::string(fuzz::asText(data, size)));
    if (fetched.outcome != DescriptorFetch::Parsed) {
        return 0;
    }
    try {
        const LauncherDescriptor descriptor = readLauncherDescriptor(fetched.json, "https://www.blimmerton.example/");
        for (const char* own : {"1.5.6", "0", "1.5.6.0", "99999999999999999999.1.1"}) {
            try {
                (void)compareVersions(descriptor.version, own);
            } catch (const FormatError&) {
            }
            try {
                (void)compareVersions(own, descriptor.version);
            } catch (const FormatError&) {
            }
        }
    } catch (const FormatError&) {
        // The update check reports a descriptor of the wrong shape.
    }
    return 0;
}
