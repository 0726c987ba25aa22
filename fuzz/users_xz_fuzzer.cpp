// The saved-logins file as the store loads it: raw bytes through the xz/.lzma
// container and the decoder.

#include <sstream>

#include "FuzzInput.h"
#include "savedlogins/Lzma.h"
#include "savedlogins/SavedLoginsCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bmr;
    std::string text;
    try {
        text = decompress_lzma(fuzz::asText(data, size));
    } catch (const LzmaError&) {
        return 0;  // the store starts empty
    }
    std::ostringstream console;
    (void)SavedLoginsDecoder(console).decode(text);
    return 0;
}
