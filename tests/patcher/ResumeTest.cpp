// A full download that a mirror cuts off is continued by the next mirror with a Range
// request when that mirror can give exactly the rest; every other answer starts the file
// over from its first byte, and the digest still decides. Scripted TLS mirrors answer
// byte for byte and record every request; nginx is the last, honest mirror. The copy has
// several bzip2 blocks and the run two threads, so the decoder's pool is in play.

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "PatcherTestSupport.h"
#include "ScriptedReplies.h"
#include "patcher/Patcher.h"
#include "patcher/PatcherErrors.h"
#include "support/ScriptedTlsServer.h"
#include "support/TestCA.h"

namespace bmr::test {
namespace {

struct Fixture {
    std::string content;       // what the manifest wants
    std::string copy;          // its bzip2 copy, several blocks
    std::string otherCopy;     // the same content compressed otherwise: valid, another size
    std::string lookalike;     // another content's copy, as long as `copy`, equal up to past `cut`
    std::size_t cut = 0;       // where the first mirror hangs up
};

// Two contents that differ only in their third block compress, with 100 kB blocks, to
// copies that agree byte for byte well into the second; one changed byte among several
// is tried until the copies are also equally long, as a Content-Range cannot tell them apart.
const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture x;
        x.content = randomBytes(400000, 7);
        x.copy = bzip2Fast(x.content);
        x.otherCopy = bzip2(x.content);
        for (int delta = 1; delta < 256 && x.lookalike.empty(); ++delta) {
            std::string changed = x.content;
            changed[250000] = static_cast<char>(changed[250000] + delta);
            std::string candidate = bzip2Fast(changed);
            if (candidate.size() == x.copy.size()) {
                x.lookalike = std::move(candidate);
            }
        }
        x.cut = x.copy.size() / 5;
        return x;
    }();
    return f;
}

enum class Second { Honours, Ignores, OtherTotal, AnnouncesOtherSize, WrongBytes, Garbage };
enum class Outcome { Installed, HashMismatch };

struct Row {
    const char* label;
    Second second;
    // Range headers of the second mirror's GETs, in order ("" for none).
    std::vector<std::string> secondRanges;
    bool resumedLine;
    bool nginxGets;  // the last mirror had to deliver the whole copy
    bool nginxListed = true;
    Outcome outcome = Outcome::Installed;
};

TEST(ManagedFileResume, CutDownloadContinuesOrStartsOver) {
    // A mirror whose part is refused is hung up on while it still writes.
    std::signal(SIGPIPE, SIG_IGN);
    const Fixture& f = fixture();
    ASSERT_FALSE(f.lookalike.empty()) << "no changed byte gave a copy of the same length";
    std::size_t agree = 0;
    while (agree < f.copy.size() && f.copy[agree] == f.lookalike[agree]) {
        ++agree;
    }
    ASSERT_GT(agree, f.cut) << "the copies must agree up to the cut";
    ASSERT_NE(f.otherCopy.size(), f.copy.size());
    const std::size_t total = f.copy.size();
    const std::string range = "bytes=" + std::to_string(f.cut) + "-";

    const Row rows[] = {
        {"next mirror honours the range", Second::Honours, {range}, true, false},
        {"next mirror ignores the range", Second::Ignores, {range}, false, false},
        {"next mirror's part has another total", Second::OtherTotal, {range, ""}, false, false},
        {"next mirror announced another size", Second::AnnouncesOtherSize, {""}, false, false},
        {"resumed bytes are wrong", Second::WrongBytes, {range}, true, true},
        {"resumed bytes are no bzip2", Second::Garbage, {range}, true, true},
        {"resumed bytes are wrong, no mirror after", Second::WrongBytes, {range}, true, false, false,
         Outcome::HashMismatch},
    };
    TestCA ca;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::vector<Action> second;
        switch (row.second) {
            case Second::Honours:
                second = {headReply(total), part(f.copy, f.cut, total)};
                break;
            case Second::Ignores:
                second = {headReply(total), whole(f.copy)};
                break;
            case Second::OtherTotal:
                second = {headReply(total), part(f.otherCopy, f.cut, f.otherCopy.size()), whole(f.copy)};
                break;
            case Second::AnnouncesOtherSize:
                second = {headReply(f.otherCopy.size()), whole(f.otherCopy)};
                break;
            case Second::WrongBytes:
                second = {headReply(total), part(f.lookalike, f.cut, total)};
                break;
            case Second::Garbage: {
                std::string spoilt = f.copy;
                for (std::size_t i = f.cut; i < f.cut + 4096; ++i) {
                    spoilt[i] = static_cast<char>(spoilt[i] ^ 0x55);
                }
                second = {headReply(total), part(spoilt, f.cut, total)};
                break;
            }
        }
        ScriptedTlsServer first(ca, {headReply(total), cutAt(f.copy, f.cut)});
        ScriptedTlsServer next(ca, second);
        TempDir root, install;
        writeFile(root.path() / "m/game.bin.bz2", f.copy);
        Nginx nginx(root.path());
        const std::string firstUrl = "https://127.0.0.1:" + std::to_string(first.port()) + "/m/";
        const std::string nextUrl = "https://127.0.0.1:" + std::to_string(next.port()) + "/m/";
        nlohmann::ordered_json mirrors = {firstUrl, nextUrl};
        if (row.nginxListed) {
            mirrors.push_back(nginx.url() + "/m/");
        }
        writeFile(root.path() / "api/mirrors", mirrors.dump());
        writeFile(root.path() / "content/patchmanifest.txt",
                  nlohmann::ordered_json{{"game.bin",
                                          {{"only", {"linux"}}, {"hash", sha1Hex(f.content)}, {"dl", "game.bin.bz2"},
                                           {"compHash", "x"}, {"patches", nlohmann::ordered_json::object()}}}}
                      .dump());
        Settings settings = loopbackSettings(loopbackEndpoints(nginx.url(), nginx.url(), nginx.url()), install.path());
        settings.endpoints.caBundle = ca.caCertPath();
        MessageQueue queue;
        std::ostringstream console;
        Patcher patcher(queue, settings, testEnvironment(console, 2));
        ASSERT_EQ(patcher.files().size(), 1U) << console.str();
        ManagedFile& file = *patcher.files().front();
        const auto logBefore = nginx.accessLog().size();

        if (row.outcome == Outcome::Installed) {
            EXPECT_NO_THROW(file.update());
        } else {
            EXPECT_THROW(file.update(), HashMismatchException);
        }
        const std::string out = console.str();
        SCOPED_TRACE(out);
        if (row.outcome == Outcome::Installed) {
            EXPECT_TRUE(readFile(install.path() / "game.bin") == f.content);
        } else {
            EXPECT_FALSE(fs::exists(install.path() / "game.bin"));
        }
        EXPECT_TRUE(fs::is_empty(install.path() / ".temp"));

        const auto firstRequests = first.requests();
        ASSERT_EQ(firstRequests.size(), 2U);
        EXPECT_EQ(rangeOf(firstRequests[1]), std::nullopt);
        const auto nextRequests = next.requests();
        ASSERT_EQ(nextRequests.size(), row.secondRanges.size() + 1);
        for (std::size_t i = 0; i < row.secondRanges.size(); ++i) {
            EXPECT_EQ(rangeOf(nextRequests[i + 1]).value_or(""), row.secondRanges[i]) << "GET " << i;
        }
        const std::string resumed = "game.bin: resuming at " + std::to_string(f.cut) + " bytes from " + nextUrl;
        EXPECT_EQ(out.find(resumed) != std::string::npos, row.resumedLine);
        EXPECT_EQ(out.find("resuming"), out.rfind("resuming")) << "one line per resumed download";
        const auto nginxLog = nginx.accessLog();
        const auto nginxGets = std::count_if(nginxLog.begin() + static_cast<std::ptrdiff_t>(logBefore),
                                             nginxLog.end(), [](const std::string& line) {
                                                 return line.find(" GET /m/game.bin.bz2 200") != std::string::npos;
                                             });
        EXPECT_EQ(nginxGets, row.nginxGets ? 1 : 0);

        // Compressed bytes received: the cut part, then what the others sent.
        std::size_t expected = f.cut;
        switch (row.second) {
            case Second::Honours: expected += total - f.cut; break;
            case Second::Ignores:
            case Second::OtherTotal: expected += total; break;
            case Second::AnnouncesOtherSize: expected += f.otherCopy.size(); break;
            case Second::WrongBytes:
                expected += (total - f.cut) + (row.nginxListed ? total : 0);
                EXPECT_NE(out.find("game.bin: Hash mismatch, expected " + sha1Hex(f.content)), std::string::npos);
                break;
            case Second::Garbage:
                // The damage stops the continued part wherever the decoder meets it.
                expected += total;
                EXPECT_NE(out.find("game.bin: bzip2 data error"), std::string::npos);
                EXPECT_GT(file.downloaded(), static_cast<std::int64_t>(expected));
                EXPECT_LE(file.downloaded(), static_cast<std::int64_t>(expected + total - f.cut));
                continue;
        }
        EXPECT_EQ(file.downloaded(), static_cast<std::int64_t>(expected));
    }
}

}  // namespace
}  // namespace bmr::test
