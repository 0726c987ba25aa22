#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

namespace bmr::patchcmd {

// Console lines and run progress on one output. On a terminal the progress is one
// line rewritten in place, and console lines scroll above it; elsewhere (a file, a
// pipe) each progress message becomes a plain line of its own.
class ProgressLine {
public:
    ProgressLine(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

    void line(const std::string& text);
    void progress(std::int64_t percentage, const std::string& text);
    // Leaves the cursor at the start of a fresh line.
    void finish();

private:
    void eraseShown();

    std::mutex mutex_;
    std::ostream& out_;
    bool terminal_;
    std::string shown_;  // the progress text on screen, terminal only
    std::string lastPlain_;
};

// A stream buffer that hands every complete line to a ProgressLine; the patch run
// writes its console lines through it.
class LineForwarder : public std::streambuf {
public:
    explicit LineForwarder(ProgressLine& sink) : sink_(sink) {}

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    ProgressLine& sink_;
    std::mutex mutex_;
    std::string pending_;
};

}  // namespace bmr::patchcmd
