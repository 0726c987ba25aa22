// The saved-logins file's JSON text through the decoder alone. Whatever record the
// decoder gives must come back unchanged through a save and a load.

#include <cstdlib>
#include <sstream>

#include "FuzzInput.h"
#include "savedlogins/SavedLoginsCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bmr;
    std::ostringstream console;
    const SavedLoginsDecoder decoder(console);
    const SavedLogins record = decoder.decode(fuzz::asText(data, size));
    const std::string saved = SavedLoginsEncoder::encode(record);
    if (!(decoder.decode(saved) == record)) {
        std::abort();  // a record the launcher read would change on its next save
    }
    return 0;
}
