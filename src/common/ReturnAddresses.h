#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace bmr {

// Where the program was: the calls on the stack as code addresses, innermost first, each a
// return address less one so that it lies inside its call. Taking them is a walk over the
// stack and nothing more, cheap enough for every error raised (a failing mirror, a refused
// name); turning them into files and lines waits until a crash report is written.
class ReturnAddresses {
public:
    static constexpr std::size_t MAX = 64;

    // The calling thread's stack below the caller of capture, less `skip` more frames.
    // Plain data on the stack of the caller: it allocates nothing, so it also serves on the
    // way to throwing std::bad_alloc.
    [[gnu::noinline]] static ReturnAddresses capture(int skip = 0) noexcept;

    const std::uintptr_t* data() const noexcept { return pcs_.data(); }
    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }

private:
    std::array<std::uintptr_t, MAX> pcs_{};
    std::size_t count_ = 0;
};

}  // namespace bmr
