#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bmr {

// What a full copy in progress has committed to, kept in ".temp" beside its file of decoded
// bytes so that a later run can go on from it: which file and content it is, the size the
// mirror announced for the compressed copy, and a place between two bzip2 blocks with the
// decoded length before it. Decoded bytes past that length are not trusted.
struct ResumeRecord {
    std::string name;
    std::string hash;
    std::string compHash;
    std::uint64_t size = 0;         // the compressed size the mirror announced
    std::uint64_t bit = 0;          // where the next block starts, from the stream's first bit
    char level = 0;                 // the stream header's level digit, '1'..'9'
    std::uint32_t combinedCrc = 0;  // the blocks before it, folded
    std::uint64_t decoded = 0;      // decoded bytes before it
    std::int64_t written = 0;       // seconds since 1970
    bool operator==(const ResumeRecord&) const = default;
};

// A record larger than this is no record of ours.
inline constexpr std::size_t RESUME_RECORD_MAX_BYTES = 64 * 1024;

std::string resumeRecordText(const ResumeRecord& record);

// The record in text, or nullopt for anything that is not a whole, consistent record: the
// file may have been cut short, damaged or written by someone else, and a record believed
// wrongly would put wrong bytes in front of a download.
std::optional<ResumeRecord> parseResumeRecord(std::string_view text);

// The pair a file's copy in progress keeps in the temporary directory, under names made from
// its manifest name alone (hexadecimal, so no name can lead out of the directory or clash
// with another's): "<key>.part", the decoded bytes, and "<key>.resume", the record.
std::string keptCopyKey(std::string_view name);
inline constexpr std::string_view KEPT_DATA_SUFFIX = ".part";
inline constexpr std::string_view KEPT_RECORD_SUFFIX = ".resume";

}  // namespace bmr
