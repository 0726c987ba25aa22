// Construction sends its HEAD requests many at a time, yet must read exactly as if it
// asked one after another: each row runs the same scripted mirrors once with requests
// one at a time and once concurrently, and both must give the same console lines, sizes,
// remaining mirrors and verdict (and the row's own expected sizes).

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>

#include "PatcherTestSupport.h"
#include "common/Errors.h"
#include "patcher/Patcher.h"

namespace bmr::test {
namespace {

// What mirror m answers to the HEAD of file f: "12" a length, "F" a 404, "N" a reply
// without Content-Length; a leading "S" holds the reply until a later file's request has
// reached the server (at most a second), so that with requests in flight together the
// replies arrive out of order.
using Script = std::function<std::string(int file, int mirror)>;

struct HeadCase {
    const char* label;
    int files;
    int mirrors;  // "/m0/" ... on the scripted server; "dead" adds an unreachable first mirror
    bool dead;
    Script script;
    std::map<int, std::int64_t> sizes;  // expected sizes of some files
    bool fails;                          // construction fails
};

void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.label; }

std::string fileName(int f) { return f % 4 == 3 ? "dir" + std::to_string(f) + "/f" + std::to_string(f) : "f" + std::to_string(f); }

class HeadMirrors {
public:
    HeadMirrors(const HeadCase& c) : c_(c) {
        server_.server().new_task_queue = [] { return new httplib::ThreadPool(96); };
        server_.server().Get(R"(/m(\d+)/f(\d+)\.bz2)", [this](const httplib::Request& req, httplib::Response& res) {
            answer(std::stoi(req.matches[1]), std::stoi(req.matches[2]), res);
        });
        server_.server().Get(R"(/m(\d+)/dir\d+/f(\d+)\.bz2)", [this](const httplib::Request& req, httplib::Response& res) {
            answer(std::stoi(req.matches[1]), std::stoi(req.matches[2]), res);
        });
        server_.server().Get("/api/mirrors", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(nlohmann::ordered_json(mirrors()).dump(), "application/json");
        });
        server_.server().Get("/content/patchmanifest.txt", [this](const httplib::Request&, httplib::Response& res) {
            nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
            for (int f = 0; f < c_.files; ++f) {
                const std::string name = fileName(f);
                manifest[name] = {{"only", {"linux"}}, {"hash", sha1Hex(name)}, {"dl", name + ".bz2"},
                                  {"compHash", "x"}, {"patches", nlohmann::ordered_json::object()}};
            }
            res.set_content(manifest.dump(), "application/json");
        });
        server_.start();
        if (c.dead) {
            dead_ = "http://127.0.0.1:" + std::to_string(deadPort()) + "/m9/";
        }
    }

    std::vector<std::string> mirrors() const {
        std::vector<std::string> list;
        if (!dead_.empty()) {
            list.push_back(dead_);
        }
        for (int m = 0; m < c_.mirrors; ++m) {
            list.push_back(server_.url() + "/m" + std::to_string(m) + "/");
        }
        return list;
    }
    std::string url() const { return server_.url(); }
    // The addresses in a line, the same for every run of a row.
    std::string neutral(std::string line) const {
        for (const auto& [address, name] : {std::pair{server_.url(), "{server}"}, std::pair{dead_, "{dead}/"}}) {
            if (address.empty()) {
                continue;
            }
            for (auto at = line.find(address); at != std::string::npos; at = line.find(address)) {
                line.replace(at, address.size(), name);
            }
        }
        return std::regex_replace(line, std::regex("127\\.0\\.0\\.1 port [0-9]+ after [0-9]+ ms"), "{dead}");
    }

private:
    void answer(int m, int f, httplib::Response& res) {
        {
            std::lock_guard guard(lock_);
            latest_ = std::max(latest_, f);
        }
        seen_.notify_all();
        std::string what = c_.script(f, m);
        if (what.starts_with("S")) {
            what.erase(0, 1);
            std::unique_lock guard(lock_);
            seen_.wait_for(guard, std::chrono::seconds(1), [&] { return latest_ > f; });
        }
        if (what == "F") {
            res.status = 404;
        } else if (what == "N") {
            res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
                sink.done();
                return true;
            });
        } else {
            res.set_content(std::string(std::stoul(what), 'x'), "application/octet-stream");
        }
    }

    const HeadCase& c_;
    std::string dead_;
    std::mutex lock_;
    std::condition_variable seen_;
    int latest_ = -1;
    // Last, so that its handlers have stopped before what they use goes.
    ScriptedServer server_;
};

struct Construction {
    std::vector<std::string> lines;  // after the manifest was fetched
    std::vector<std::int64_t> sizes;
    std::vector<std::string> mirrors;
    std::string failure;
    std::vector<bool> directories;  // made for each file in a directory
};

Construction construct(const HeadCase& c, unsigned headsPerMirror) {
    HeadMirrors mirrors(c);
    TempDir install;
    MessageQueue queue;
    std::ostringstream console;
    PatcherEnvironment env = testEnvironment(console);
    env.headsPerMirror = headsPerMirror;
    const Settings settings = loopbackSettings(loopbackEndpoints(mirrors.url(), mirrors.url(), mirrors.url()), install.path());
    Construction out;
    try {
        Patcher patcher(queue, settings, env);
        for (const auto& file : patcher.files()) {
            out.sizes.push_back(file->size());
        }
        for (const auto& mirror : patcher.mirrorsCopy()) {
            out.mirrors.push_back(mirrors.neutral(mirror));
        }
        patcher.deleteRun();
    } catch (const FormatError& e) {
        out.failure = mirrors.neutral(e.what());
    }
    std::istringstream lines(console.str());
    bool started = false;
    for (std::string line; std::getline(lines, line);) {
        if (started) {
            out.lines.push_back(mirrors.neutral(line));
        }
        started = started || line == "Fetching patch manifest...";
    }
    for (int f = 3; f < c.files; f += 4) {
        out.directories.push_back(fs::is_directory(install.path() / ("dir" + std::to_string(f))));
    }
    return out;
}

const HeadCase headCases[] = {
    {"FirstMirrorFailsForOneFile", 6, 3, false,
     [](int f, int m) { return f == 1 && m == 0 ? "F" : std::to_string(10 * m + f); }, {{0, 20}, {1, 21}, {5, 25}},
     false},
    // Its replies for later files (size 99) arrive too, and must not count.
    {"LastMirrorFailsItsLaterRepliesIgnored", 6, 3, false,
     [](int f, int m) { return m == 2 ? (f == 2 ? std::string("F") : f > 2 ? "99" : std::to_string(30 + f)) : std::to_string(10 * m + f); },
     {{0, 30}, {1, 31}, {2, 12}, {3, 13}, {5, 15}}, false},
    // No usable length from either mirror for file 2, slower than the later files' replies.
    {"NoLengthFailsAtItsTurnThoughLaterRepliesCameFirst", 8, 2, false,
     [](int f, int m) { return f == 2 ? std::string("SN") : std::to_string(10 * m + f); }, {}, true},
    {"NoLengthFromOneMirrorDropsIt", 5, 2, false,
     [](int f, int m) { return f == 1 && m == 1 ? std::string("N") : std::to_string(10 * m + f); },
     {{0, 10}, {1, 1}, {4, 4}}, false},
    {"SlowRepliesOutOfOrder", 10, 2, false,
     [](int f, int m) { return (f % 5 == 0 && m == 0 ? "S" : "") + std::to_string(100 * m + f); },
     {{0, 100}, {7, 107}, {9, 109}}, false},
    {"UnreachableMirrorCostsOneLine", 40, 1, true, [](int f, int) { return std::to_string(f); }, {{0, 0}, {39, 39}},
     false},
    // Forty files on two mirrors: the second one lacks file 23 and is asked nothing after it.
    {"ManyFilesSecondMirrorLacksOne", 40, 2, false,
     [](int f, int m) { return m == 1 && f == 23 ? std::string("F") : std::to_string(10 * m + f); },
     {{0, 10}, {22, 32}, {23, 23}, {39, 39}}, false},
};

class ConcurrentHeads : public ::testing::TestWithParam<HeadCase> {};

TEST_P(ConcurrentHeads, ReadAsIfOneAfterAnother) {
    const HeadCase& c = GetParam();
    const Construction sequential = construct(c, 0);
    const Construction concurrent = construct(c, 16);
    std::ostringstream all;
    for (const auto& line : concurrent.lines) {
        all << line << '\n';
    }
    SCOPED_TRACE(all.str());
    EXPECT_EQ(concurrent.lines, sequential.lines);
    EXPECT_EQ(concurrent.sizes, sequential.sizes);
    EXPECT_EQ(concurrent.mirrors, sequential.mirrors);
    EXPECT_EQ(concurrent.failure, sequential.failure);
    EXPECT_EQ(concurrent.directories, sequential.directories);
    EXPECT_EQ(!concurrent.failure.empty(), c.fails) << concurrent.failure;
    for (const auto& [file, size] : c.sizes) {
        ASSERT_LT(static_cast<std::size_t>(file), concurrent.sizes.size());
        EXPECT_EQ(concurrent.sizes[static_cast<std::size_t>(file)], size) << "file " << file;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ConcurrentHeads, ::testing::ValuesIn(headCases),
                         [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace bmr::test
