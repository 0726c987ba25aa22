/*
 * Turns the state of a partly decoded bzip2 copy into one line of JSON and back. The writer and
 * the parser share no state, only the format: ten members with fixed names, so a change to one
 * needs the matching change in the other. The parser treats its text as untrusted input and gives
 * either a fully checked record or none, with no partial result.
 */
#include "patcher/ResumeRecord.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

#include "common/OutsideJson.h"
#include "patcher/Sha1.h"

namespace bmr {

namespace {

constexpr int RECORD_VERSION = 1;
// The first block's magic follows the four header bytes "BZh1".."BZh9".
constexpr std::uint64_t FIRST_BLOCK_BIT = 32;

// Upper-case digits are refused, so a digest has just one accepted spelling and can be compared as
// plain text.
bool isDigest(const std::string& text) {
    return text.size() == 40 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A negative number, a fraction or a quoted number counts as absent. The bound is checked on the
// 64-bit value before narrowing: 4294967296 for a 32-bit member gives nullopt instead of wrapping
// to 0.
template <typename T>
std::optional<T> unsignedMember(const nlohmann::ordered_json& record, const char* key,
                                T max = std::numeric_limits<T>::max()) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_number_unsigned()) {
        return std::nullopt;
    }
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(max)) {
        return std::nullopt;
    }
    return static_cast<T>(value);
}

std::optional<std::string> textMember(const nlohmann::ordered_json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

}  // namespace

std::string resumeRecordText(const ResumeRecord& record) {
    // The level is a character in the record but a number in the JSON: '9' is written as 9.
    const nlohmann::ordered_json document = {
        {"version", RECORD_VERSION},   {"name", record.name},
        {"hash", record.hash},         {"compHash", record.compHash},
        {"size", record.size},         {"bit", record.bit},
        {"level", record.level - '0'}, {"combinedCrc", record.combinedCrc},
        {"decoded", record.decoded},   {"written", record.written},
    };
    // Replacement characters for bytes that are not UTF-8: such a name matches no manifest
    // entry, and the record is then removed as any other that matches none.
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::optional<ResumeRecord> parseResumeRecord(std::string_view text) {
    if (text.size() > RESUME_RECORD_MAX_BYTES) {
        return std::nullopt;
    }
    // Exactly ten members, and ten different names are looked up below, so a record with an
    // additional member is refused too.
    const auto document = parseOutsideJsonOrDiscarded(text);
    if (document.is_discarded() || !document.is_object() || document.size() != 10) {
        return std::nullopt;
    }
    const auto version = unsignedMember<int>(document, "version", RECORD_VERSION);
    const auto name = textMember(document, "name");
    const auto hash = textMember(document, "hash");
    const auto compHash = textMember(document, "compHash");
    const auto size = unsignedMember<std::uint64_t>(document, "size");
    const auto bit = unsignedMember<std::uint64_t>(document, "bit");
    const auto level = unsignedMember<int>(document, "level", 9);
    const auto crc = unsignedMember<std::uint32_t>(document, "combinedCrc");
    const auto decoded = unsignedMember<std::uint64_t>(document, "decoded");
    // Looked up by hand because it is signed: negative values pass, while an unsigned one above
    // the int64 maximum is refused before the conversion could change it.
    const auto written = document.find("written");
    if (version != RECORD_VERSION || !name || name->empty() || !hash || !isDigest(*hash) || !compHash || !size ||
        !bit || !level || *level < 1 || !crc || !decoded || written == document.end() ||
        !written->is_number_integer() ||
        (written->is_number_unsigned() &&
         written->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
        return std::nullopt;
    }
    // The next block lies after the header and inside the compressed copy.
    if (*bit < FIRST_BLOCK_BIT || *bit / 8 >= *size) {
        // With a size of 100, bit 799 lies in byte 99 and passes; bit 800 would be in byte 100 and
        // ends here.
        return std::nullopt;
    }
    ResumeRecord record;
    record.name = *name;
    record.hash = *hash;
    record.compHash = *compHash;
    record.size = *size;
    record.bit = *bit;
    // The range 1 to 9 was checked above, so this is a single digit character.
    record.level = static_cast<char>('0' + *level);
    record.combinedCrc = *crc;
    record.decoded = *decoded;
    record.written = written->get<std::int64_t>();
    return record;
}

// The key is 40 hex digits whatever the name's length or characters, and the same name gives the
// same key in every run.
std::string keptCopyKey(std::string_view name) {
    Sha1 sha;
    sha.update(name);
    return sha.hexDigest();
}

}  // namespace bmr
