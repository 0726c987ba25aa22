// The record of a full copy in progress, as a later run reads it from ".temp": whatever the
// file holds (cut short, damaged, written by someone else), a record it accepts is
// consistent, and writing it again gives the same record back.

#include <cstdlib>
#include <string>

#include "FuzzInput.h"
#include "patcher/ResumeRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bmr;
    const auto record = parseResumeRecord(fuzz::asText(data, size));
    if (!record) {
        return 0;
    }
    // The next block lies after the stream's header and inside the compressed copy.
    if (record->bit < 32 || record->bit / 8 >= record->size || record->level < '1' || record->level > '9' ||
        record->name.empty() || record->hash.size() != 40) {
        std::abort();
    }
    const auto again = parseResumeRecord(resumeRecordText(*record));
    // A name that is not UTF-8 is written with replacement characters: it comes back as another name.
    if (!again || (again->name == record->name && !(*again == *record))) {
        std::abort();
    }
    return 0;
}
