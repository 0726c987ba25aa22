#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "common/Errors.h"
#include "savedlogins/SavedLogins.h"

namespace bmr {

// A user name that is not valid UTF-8 cannot be written as JSON text.
BMR_DEFINE_ERROR(SavedLoginsEncodingError, TracedError);

// Rotates ASCII letters by 13; everything else is kept. Hides cookies from a casual look only.
std::string rot13(std::string_view text);

// Record -> the file's JSON text: [version, selected, {name: rot13 cookie or null}], with
// ", " and ": " separators and every non-ASCII character escaped, so the text is pure ASCII.
class SavedLoginsEncoder {
public:
    static std::string encode(const SavedLogins& record);
};

// The file's JSON text -> record. Text that does not parse, is not UTF-8 or has a shape
// the launcher never wrote gives an empty record; older layouts are upgraded.
class SavedLoginsDecoder {
public:
    explicit SavedLoginsDecoder(std::ostream& console) : console_(console) {}
    SavedLogins decode(std::string_view text) const;

private:
    std::ostream& console_;
};

}  // namespace bmr
