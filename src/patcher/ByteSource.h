#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bmr {

// Bytes read at any offset: the installed file a patch applies to, the patch itself.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Fills buffer with the n bytes at offset; offset + n never exceeds size(). Throws
    // when the bytes cannot be read (a read error, a file that shrank meanwhile).
    virtual void readAt(std::uint64_t offset, char* buffer, std::size_t n) const = 0;
};

// Bytes already in memory; they must outlive the source.
class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    void readAt(std::uint64_t offset, char* buffer, std::size_t n) const override;

private:
    std::string_view bytes_;
};

}  // namespace bmr
