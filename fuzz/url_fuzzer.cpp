// Mirror address resolution: the first line is the mirror's address, the rest the
// download name resolved against it.

#include "FuzzInput.h"
#include "common/Errors.h"
#include "net/Url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bmr;
    const auto [base, reference] = fuzz::splitFirstLine(fuzz::asText(data, size));
    if (!reference) {
        return -1;
    }
    try {
        (void)net::resolveReference(std::string(base), std::string(*reference));
    } catch (const TransportError&) {
        // An address that cannot be parsed fails that mirror like an unreachable one.
    }
    return 0;
}
