#pragma once

#include <cstdint>
#include <filesystem>

#include "patcher/ByteSource.h"
#include "platform/FileHandle.h"

namespace bmr {

// A file opened for reading at any offset without moving a shared position, so that a
// patch reads the installed content where its control data points instead of loading it
// whole. One implementation file per system.
class ReadOnlyFile : public ByteSource {
public:
    // Throws FileError when the file cannot be opened or is no regular file.
    explicit ReadOnlyFile(const std::filesystem::path& path);
    ~ReadOnlyFile() override;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // The size when the file was opened.
    std::uint64_t size() const override { return size_; }
    // Throws FileError on a read error or when the file ends before offset + n.
    void readAt(std::uint64_t offset, char* buffer, std::size_t n) const override;

private:
    std::filesystem::path path_;
    platform::FileHandle file_;
    std::uint64_t size_ = 0;
};

// Opens an installed file for reading, without waiting: a FIFO or a device at a game
// file's path would block the reader forever. Throws FileError for anything that is not
// a regular file.
platform::FileHandle openRegularFile(const std::filesystem::path& path);

}  // namespace bmr
