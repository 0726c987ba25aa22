#include "common/ReturnAddresses.h"

// gcc's and clang's unwinder on every system the launcher is built for, mingw-w64's
// included: the same walk as the one that unwinds an exception.
#include <unwind.h>

namespace bmr {
namespace {

struct Walk {
    std::uintptr_t* pcs;
    std::size_t capacity;
    std::size_t count;
    int skip;
};

_Unwind_Reason_Code onFrame(_Unwind_Context* context, void* data) {
    auto* walk = static_cast<Walk*>(data);
    if (walk->skip > 0) {
        --walk->skip;
        return _URC_NO_REASON;
    }
    int beforeInstruction = 0;
    std::uintptr_t pc = _Unwind_GetIPInfo(context, &beforeInstruction);
    if (pc == 0) {
        return _URC_END_OF_STACK;
    }
    if (beforeInstruction == 0) {
        --pc;  // a return address: step back into the call
    }
    walk->pcs[walk->count++] = pc;
    return walk->count == walk->capacity ? _URC_END_OF_STACK : _URC_NO_REASON;
}

}  // namespace

ReturnAddresses ReturnAddresses::capture(int skip) noexcept {
    ReturnAddresses addresses;
    // The first frame the unwinder reports is this function's own.
    Walk walk{addresses.pcs_.data(), addresses.pcs_.size(), 0, skip + 1};
    _Unwind_Backtrace(onFrame, &walk);
    addresses.count_ = walk.count;
    return addresses;
}

}  // namespace bmr
