// The login form's encoding: fields of arbitrary bytes. The result must keep the form's
// structure (one "=" per field, "&" only between fields) and use only the characters the
// encoding allows.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>

#include "net/FormEncoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    bmr::net::FormFields fields;
    const auto count = input.ConsumeIntegralInRange<std::size_t>(0, 8);
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = input.ConsumeRandomLengthString(64);
        std::string value = input.ConsumeRandomLengthString(256);
        fields.emplace_back(std::move(name), std::move(value));
    }
    const std::string encoded = bmr::net::formEncode(fields);
    const auto allowed = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::string_view("_.-~%+=&").find(c) != std::string_view::npos;
    };
    if (!std::all_of(encoded.begin(), encoded.end(), allowed)) {
        std::abort();
    }
    const auto ampersands = static_cast<std::size_t>(std::count(encoded.begin(), encoded.end(), '&'));
    const auto equals = static_cast<std::size_t>(std::count(encoded.begin(), encoded.end(), '='));
    if (equals != fields.size() || ampersands != (fields.empty() ? 0 : fields.size() - 1)) {
        std::abort();
    }
    return 0;
}
