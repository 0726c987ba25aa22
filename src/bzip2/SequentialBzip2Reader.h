#pragma once

#include <bzlib.h>

#include <memory>
#include <string>
#include <vector>

#include "bzip2/Bzip2Reader.h"

namespace bmr {

// A stream decoded by libbz2 on the caller's thread, one bounded piece of output per call
// of next(). It holds at most one supplied piece of input.
class SequentialBzip2Reader : public Bzip2Reader {
public:
    SequentialBzip2Reader();
    ~SequentialBzip2Reader() override;
    SequentialBzip2Reader(const SequentialBzip2Reader&) = delete;
    SequentialBzip2Reader& operator=(const SequentialBzip2Reader&) = delete;

    bool wantsInput() const override;
    void supply(std::string_view bytes) override;
    void endOfInput() override { final_ = true; }
    std::string_view next(bool wait) override;
    bool ended() const override { return ended_; }
    std::uint64_t endOffset() const override { return endOffset_; }
    bool endUnresolvedBefore(std::uint64_t) const override { return false; }
    int dataError() const override { return error_; }

private:
    bz_stream stream_{};
    std::string input_;
    std::vector<char> out_;
    std::uint64_t supplied_ = 0;
    std::uint64_t endOffset_ = 0;
    int error_ = 0;
    bool final_ = false;
    bool ended_ = false;
};

}  // namespace bmr
