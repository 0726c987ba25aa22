#pragma once

#include <cstdint>
#include <utility>

namespace bmr::platform {

// An open file of the system's own kind, closed when it goes out of scope so that no
// error path leaks it: a descriptor on POSIX systems, a HANDLE on Windows.
class FileHandle {
public:
#ifdef _WIN32
    using Native = void*;
    static Native invalid() { return reinterpret_cast<Native>(static_cast<std::intptr_t>(-1)); }
#else
    using Native = int;
    static Native invalid() { return -1; }
#endif

    FileHandle() = default;
    explicit FileHandle(Native native) : native_(native) {}
    ~FileHandle() { close(); }
    FileHandle(FileHandle&& other) noexcept : native_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            close();
            native_ = other.release();
        }
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    Native get() const { return native_; }
#ifdef _WIN32
    bool valid() const { return native_ != invalid() && native_ != nullptr; }
#else
    bool valid() const { return native_ >= 0; }
#endif
    // Closes the file; false when the system reports an error (it is closed either way).
    bool close() noexcept;
    // Hands the file on; it is no longer closed here.
    Native release() { return std::exchange(native_, invalid()); }

private:
    Native native_ = invalid();
};

}  // namespace bmr::platform
