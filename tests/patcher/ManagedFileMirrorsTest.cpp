// The mirror failover of one managed file, against a run whose mirrors are scripted in
// memory: which mirror is asked next, what is dropped, and what the console says.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "PatcherTestSupport.h"
#include "bzip2/Bzip2Pool.h"
#include "common/Errors.h"
#include "patcher/DigestCache.h"
#include "patcher/ManagedFile.h"
#include "patcher/PatchRun.h"
#include "patcher/PatcherErrors.h"
#include "patcher/Sha1.h"

namespace bmr::test {
namespace {

// Drives ManagedFile::update() through a PatchRun whose mirrors live in memory and follow a
// script. Each table row lists the mirrors' behaviours; FakeRun gives them URLs, answers HEAD,
// hands over body bytes or throws TransportError, and records what is printed and which mirrors
// are dropped. The test then compares the installed content, the console lines and the mirrors
// left. The script is kept apart from the mirror list, so a dropped mirror would still answer if
// asked, and the exact console lines would show it.
enum class Mirror {
    Serves,       // answers HEAD and sends the whole body, or the rest asked for
    Unreachable,  // fails already at HEAD
    Refuses,      // answers HEAD, then refuses the download
    BreaksOff,    // answers HEAD, sends the first half of the body, then the transfer breaks
};

// The .invalid domain is reserved and does not resolve, so no real host can be meant. The dot
// after the index keeps mirror1 from being a prefix of mirror10, which the lookup in behaviour()
// depends on.
std::string mirrorUrl(std::size_t index) { return "http://mirror" + std::to_string(index) + ".invalid/"; }

class FakeRun : public PatchRun {
public:
    FakeRun(const fs::path& base, std::vector<Mirror> behaviour, std::string body)
        : base_(base),
          body_(std::move(body)),
          digests_(
              base / "digests", sha1OfFile, [] { return 0; }, false) {
        for (std::size_t i = 0; i < behaviour.size(); ++i) {
            mirrors_.push_back(mirrorUrl(i));
            behaviour_[mirrorUrl(i)] = behaviour[i];
        }
        // tempdir() only returns this path and creates nothing, so the directory is made here.
        fs::create_directories(base / "temp");
    }

    std::vector<std::string> mirrorsCopy() const override { return mirrors_; }
    void removeMirror(const std::string& mirror) override { std::erase(mirrors_, mirror); }
    void print(const std::string& line) const override { lines_.push_back(line); }

    net::HeadReply head(const std::string& mirror, const std::string& /*url*/) override {
        // Only this behaviour fails at HEAD. The others announce the full body length, even the
        // one that will send just half of it.
        if (behaviour_.at(mirror) == Mirror::Unreachable) {
            throw TransportError("could not resolve host");
        }
        return net::HeadReply{std::to_string(body_.size())};
    }
    void getStreamed(const std::string& url, const std::function<void(std::string_view)>& onPiece,
                     std::uint64_t /*maxBytes*/) override {
        send(url, 0, onPiece);
    }
    void getStreamedFrom(const std::string& url, std::uint64_t from,
                         const std::function<void(const net::BodyStart&)>& onStart,
                         const std::function<void(std::string_view)>& onPiece, std::uint64_t /*maxBytes*/) override {
        if (behaviour(url) == Mirror::Serves) {
            // The range's last position is inclusive, hence size() - 1: a 100-byte body continued
            // at 50 gives "bytes 50-99/100".
            onStart(net::BodyStart{206, "bytes " + std::to_string(from) + "-" + std::to_string(body_.size() - 1) + "/" +
                                            std::to_string(body_.size())});
        }
        send(url, from, onPiece);
    }

    std::string tempdir() const override { return (base_ / "temp").string(); }
    Bzip2Pool& bzip2Pool() override { return pool_; }
    DigestCache& digests() override { return digests_; }
    VolumeSpace installationSpace() const override {
        // 2^40 bytes in both fields, far more than the 40,000 the file needs, so lack of room
        // cannot decide a case.
        return VolumeSpace{std::uint64_t{1} << 40, std::uint64_t{1} << 40};
    }
    // Fixed instead of taken from the host, so the cases do not depend on where they run.
    NameRules nameRules() const override { return NameRules::Posix; }
    void reportSpeed(const ManagedFile& /*file*/, double /*speed*/) override {}
    void removeSpeed(const ManagedFile& /*file*/) override {}

    const std::vector<std::string>& lines() const { return lines_; }

private:
    Mirror behaviour(const std::string& url) const {
        for (const auto& [mirror, what] : behaviour_) {
            if (url.starts_with(mirror)) {
                return what;
            }
        }
        // A different type from the scripted failures' TransportError, so a wrongly built URL is
        // not mistaken for a failing mirror.
        throw std::logic_error("no mirror serves " + url);
    }
    void send(const std::string& url, std::uint64_t from, const std::function<void(std::string_view)>& onPiece) {
        switch (behaviour(url)) {
            case Mirror::Serves:
                // The whole rest arrives as one piece. An offset equal to the size gives an empty
                // piece; a larger one makes substr() throw.
                onPiece(std::string_view(body_).substr(from));
                return;
            case Mirror::BreaksOff:
                // The count is what remains up to the middle: from 0, a 101-byte body yields 50
                // bytes before the throw. The offset must not exceed the middle, because the
                // unsigned subtraction would wrap; in the table this mirror is always asked from
                // 0.
                onPiece(std::string_view(body_).substr(from, body_.size() / 2 - from));
                throw TransportError("connection reset by peer");
            // Covers a refusing mirror, and an unreachable one if it were asked for the body after
            // its failed HEAD.
            default:
                throw TransportError("connection refused");
        }
    }

    fs::path base_;
    std::string body_;
    std::vector<std::string> mirrors_;
    std::map<std::string, Mirror> behaviour_;
    // Mutable because print() is const in the interface yet has to record its line.
    mutable std::vector<std::string> lines_;
    Bzip2Pool pool_{1};
    DigestCache digests_;
};

TEST(ManagedFileMirrors, TheNextMirrorTakesOverUntilNoneIsLeft) {
    const std::string content(40000, 'x');
    const std::string body = bzip2(content);
    // The same integer division as in send(), so the expected resume offset also agrees for an odd
    // length.
    const std::string half = std::to_string(body.size() / 2);
    const std::string failed = " failed integrity checks, removing... ";
    struct Case {
        const char* what;
        std::vector<Mirror> mirrors;
        std::vector<std::string> lines;  // after "Requesting HEAD..."
        std::vector<std::string> left;   // mirrors still in the run
        bool installed;
    };
    // The position of the removal line tells when a mirror failed: before "File did not exist" at
    // HEAD, after it during the download. A resume line is expected only after a broken transfer,
    // since a refusal leaves no bytes to continue from.
    const std::vector<Case> cases = {
        {"the first mirror serves",
         {Mirror::Serves, Mirror::Serves},
         {"game.bin: File did not exist, downloading fresh...", "game.bin: Downloaded fresh."},
         {mirrorUrl(0), mirrorUrl(1)},
         true},
        {"an unreachable mirror is dropped before the download",
         {Mirror::Unreachable, Mirror::Serves},
         {"Mirror " + mirrorUrl(0) + failed + "could not resolve host",
          "game.bin: File did not exist, downloading fresh...", "game.bin: Downloaded fresh."},
         {mirrorUrl(1)},
         true},
        {"a refusing first mirror hands over to the next",
         {Mirror::Refuses, Mirror::Serves},
         {"game.bin: File did not exist, downloading fresh...",
          "Mirror " + mirrorUrl(0) + failed + "connection refused", "game.bin: Downloaded fresh."},
         {mirrorUrl(1)},
         true},
        {"the next mirror continues where a broken transfer stopped",
         {Mirror::BreaksOff, Mirror::Serves},
         {"game.bin: File did not exist, downloading fresh...",
          "Mirror " + mirrorUrl(0) + failed + "connection reset by peer",
          "game.bin: resuming at " + half + " bytes from " + mirrorUrl(1), "game.bin: Downloaded fresh."},
         {mirrorUrl(1)},
         true},
        {"when every mirror fails the file fails with its line",
         {Mirror::Refuses, Mirror::BreaksOff},
         {"game.bin: File did not exist, downloading fresh...",
          "Mirror " + mirrorUrl(0) + failed + "connection refused",
          "Mirror " + mirrorUrl(1) + failed + "connection reset by peer",
          "game.bin: update failed: no mirror left to download game.bin from"},
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path install = dir.path() / "install";
        fs::create_directories(install);
        // The base is the parent of the installation, so the temporary files and the digest cache
        // stay out of the directory being checked.
        FakeRun run(dir.path(), c.mirrors, body);
        // The digest is that of the unpacked content, not of the bzip2 body the mirrors send.
        ManagedFile file(run, "game.bin", install.string(), sha1Hex(content), std::nullopt, std::nullopt, std::nullopt);
        if (c.installed) {
            file.update();
            EXPECT_EQ(readFile(install / "game.bin"), content);
        } else {
            EXPECT_THROW(file.update(), NoMirrorLeftError);
            // The last mirror delivered half a body before failing; none of it may appear under
            // the game file's name.
            EXPECT_FALSE(fs::exists(install / "game.bin"));
        }
        std::vector<std::string> expected = {"game.bin: Requesting HEAD..."};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        // Comparing whole vectors makes an extra, missing or reordered line fail, not just a wrong
        // one.
        EXPECT_EQ(run.lines(), expected);
        EXPECT_EQ(run.mirrorsCopy(), c.left);
    }
}

}  // namespace
}  // namespace bmr::test
