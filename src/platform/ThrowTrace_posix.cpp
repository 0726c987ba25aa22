// A hook on the C++ runtime's throw: every exception thrown on a thread records where
// it was raised, so that a crash report names the failing line even for exceptions
// that carry no trace of their own (a library's, std::out_of_range, std::bad_alloc).
// Left out where the runtime offers no such hook.

#include <cxxabi.h>
#include <dlfcn.h>

#include <array>
#include <cstdlib>

#include "platform/ThrowTrace.h"

namespace bmr::platform {
namespace {

// A few, not one: destructors and handlers may throw and catch in between.
constexpr std::size_t REMEMBERED_THROWS = 8;

struct ThrowRecord {
    const void* object;
    const std::type_info* type;
    ReturnAddresses raisedAt;
};

// Plain data, so that the runtime sets it up without allocating: recording must not
// throw itself, since it runs on the way to throwing std::bad_alloc too.
struct ThrowHistory {
    std::array<ThrowRecord, REMEMBERED_THROWS> records;
    std::size_t next;
};

thread_local ThrowHistory history;

[[gnu::noinline]] void recordThrow(const void* object, const std::type_info* type) {
    ThrowRecord& record = history.records[history.next];
    history.next = (history.next + 1) % history.records.size();
    record.object = object;
    record.type = type;
    // Skips this function and the hook.
    record.raisedAt = ReturnAddresses::capture(2);
}

using ThrowFunction = void (*)(void*, std::type_info*, void (*)(void*));

ThrowFunction runtimeThrow() {
    static const auto real = reinterpret_cast<ThrowFunction>(dlsym(RTLD_NEXT, "__cxa_throw"));
    return real;
}

}  // namespace

std::optional<ReturnAddresses> throwSite(const void* object, const std::type_info& type) {
    for (std::size_t age = 1; age <= history.records.size(); ++age) {
        const ThrowRecord& record =
            history.records[(history.next + history.records.size() - age) % history.records.size()];
        if (record.type == nullptr) {
            break;
        }
        const bool matches = object != nullptr ? record.object == object : *record.type == type;
        if (matches) {
            return record.raisedAt;
        }
    }
    return std::nullopt;
}

}  // namespace bmr::platform

// Takes the place of the runtime's own entry point for every throw in the process,
// the runtime library's own throws included, and hands over to it afterwards.
void __cxxabiv1::__cxa_throw(void* object, std::type_info* type, void (*destructor)(void*)) {
    bmr::platform::recordThrow(object, type);
    const auto real = bmr::platform::runtimeThrow();
    if (real == nullptr) {
        std::abort();
    }
    real(object, type, destructor);
    std::abort();  // the runtime's throw does not return
}
