#include "platform/TreeRemoval.h"

namespace bmr::platform {

namespace {

// Windows' values, so that the decision is the same function everywhere.
constexpr std::uint32_t ATTRIBUTE_DIRECTORY = 0x10;
constexpr std::uint32_t ATTRIBUTE_REPARSE_POINT = 0x400;

}  // namespace

EntryKind kindFromWindowsAttributes(std::uint32_t attributes) {
    // Tested before the directory bit because a junction carries both: 0x410 must come out as
    // Link, or removeTree would enter it.
    if ((attributes & ATTRIBUTE_REPARSE_POINT) != 0) {
        return EntryKind::Link;
    }
    return (attributes & ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Directory : EntryKind::Other;
}

}  // namespace bmr::platform
