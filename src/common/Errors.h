#pragma once

#include <stdexcept>
#include <string>

#include "common/ReturnAddresses.h"

namespace bmr {

// Base of the launcher's own failures: remembers where it was raised so the
// crash report can show it. Messages never hold passwords or cookies.
class TracedError : public std::runtime_error {
public:
    explicit TracedError(const std::string& message)
        : std::runtime_error(message), raisedAt_(ReturnAddresses::capture()) {}
    virtual const char* kindName() const noexcept { return "TracedError"; }
    const ReturnAddresses& raisedAt() const noexcept { return raisedAt_; }

private:
    ReturnAddresses raisedAt_;
};

#define BMR_DEFINE_ERROR(Name, Base)                                        \
    class Name : public Base {                                              \
    public:                                                                 \
        using Base::Base;                                                   \
        const char* kindName() const noexcept override { return #Name; }    \
    }

// A document from the service that does not have the shape the launcher needs.
BMR_DEFINE_ERROR(FormatError, TracedError);
// A request to a service that could not be carried out.
BMR_DEFINE_ERROR(TransportError, TracedError);
// A local file operation failed: full disk, permissions, a file where a directory belongs.
BMR_DEFINE_ERROR(FileError, TracedError);

}  // namespace bmr
