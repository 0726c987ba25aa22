/*
 * Keeps progress and console lines from different threads whole on one stream by locking around
 * each write. On a terminal, shown_ is erased and redrawn around console lines; LineForwarder
 * gathers streamed characters into such lines.
 */
#include "ProgressLine.h"

namespace bmr::patchcmd {

void ProgressLine::eraseShown() {
    // Carriage return and blanks rather than terminal escapes: every console honours them.
    if (!shown_.empty()) {
        // Callers hold mutex_. For "42% maps" this writes eight blanks between two returns.
        out_ << '\r' << std::string(shown_.size(), ' ') << '\r';
    }
}

void ProgressLine::line(const std::string& text) {
    std::lock_guard guard(mutex_);
    if (terminal_) {
        eraseShown();
        out_ << text << '\n' << shown_;
    } else {
        out_ << text << '\n';
    }
    out_.flush();
}

void ProgressLine::progress(std::int64_t percentage, const std::string& text) {
    std::lock_guard guard(mutex_);
    const std::string composed = std::to_string(percentage) + "% " + text;
    if (terminal_) {
        eraseShown();
        shown_ = composed;
        out_ << shown_;
    } else if (composed != lastPlain_) {
        lastPlain_ = composed;
        out_ << composed << '\n';
    }
    out_.flush();
}

void ProgressLine::finish() {
    std::lock_guard guard(mutex_);
    if (terminal_ && !shown_.empty()) {
        out_ << '\n';
        // Cleared so that a second call adds no further newline.
        shown_.clear();
    }
    out_.flush();
}

LineForwarder::int_type LineForwarder::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        // eof carries no character, and not_eof gives a value that means success.
        return traits_type::not_eof(c);
    }
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
}

// Text after the last newline waits in pending_ for a later call: "ab\ncd" passes on "ab" and
// keeps "cd".
std::streamsize LineForwarder::xsputn(const char* s, std::streamsize n) {
    std::lock_guard guard(mutex_);
    for (std::streamsize i = 0; i < n; ++i) {
        if (s[i] == '\n') {
            sink_.line(pending_);
            pending_.clear();
        } else {
            pending_ += s[i];
        }
    }
    return n;
}

}  // namespace bmr::patchcmd
