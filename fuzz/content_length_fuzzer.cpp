// A HEAD reply's Content-Length value as the managed files read it: a size is never
// negative and only ever comes from plain decimal digits. The same text as a Content-Range
// continues a download only when it names exactly the rest of it.

#include <cstdlib>

#include "FuzzInput.h"
#include "patcher/PatchRules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string value(bmr::fuzz::asText(data, size));
    const auto length = bmr::parseContentLength(value);
    if (length && (*length < 0 || value.find_first_not_of("0123456789") != std::string::npos)) {
        std::abort();
    }
    if (bmr::continuesFrom(value, 100, 1000) != (value == "bytes 100-999/1000")) {
        std::abort();
    }
    return 0;
}
