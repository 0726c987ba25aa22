// The news page as the view prepares it: strict UTF-8 decoding, then the link rewriting.
// The first line is the website's base address, the rest the page.

#include "FuzzInput.h"
#include "gui/frame/NewsText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bmr;
    const auto [site, page] = fuzz::splitFirstLine(fuzz::asText(data, size));
    if (!page) {
        return -1;
    }
    const auto decoded = gui::decodeStrictUtf8(std::string(*page));
    if (decoded) {
        (void)gui::rewriteNewsLinks(decoded->toStdString(), std::string(site));
    }
    return 0;
}
