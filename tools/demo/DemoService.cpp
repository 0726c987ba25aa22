// blimmerton-demo-service: the website, content, download and account hosts of the
// game service in one small HTTPS server on 127.0.0.1, so that the launcher can be
// tried, and tested, end to end on a machine with no connection to the real service.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DemoAccounts.h"
#include "DemoContent.h"
#include "DemoSite.h"
#include "platform/Process.h"

namespace fs = std::filesystem;
using namespace bmr::demo;

namespace {

// The process blocks the stop signals, parses its options and lets prepareState fill the state
// directory. Then it either writes an installation and leaves, or enters serve. There each port is
// bound before the texts that name it are built: the mirror list, the launcher descriptor and the
// pages. The handlers keep copies of those texts and run on NamedThreadPool threads, while the
// main thread waits in sigwait and afterwards stops the servers and joins their threads. Files
// under the mirror root are opened anew for each request, whereas the manifest is read once at
// start.
constexpr const char* kGameServer = "127.0.0.1:7198";

// Guards std::cout: the main thread and the request threads of both servers write through say.
std::mutex g_consoleMutex;

// One whole line at a time, flushed at once: tests and the demo script read the
// console through a pipe while the service runs.
void say(const std::string& line) {
    std::lock_guard lock(g_consoleMutex);
    std::cout << line << '\n' << std::flush;
}

// What the command line asked for. Port 0 lets the system choose and throttleKiB 0 means no limit.
// Either initOnly or installDir makes main return before serve, so the mirror, update, port and
// throttle settings then have no effect; engine matters with installDir alone.
struct Options {
    fs::path stateDir;
    int port = 0;
    bool deadMirror = false;
    bool cuttingMirror = false;
    bool offerUpdate = false;
    std::size_t throttleKiB = 0;
    bool initOnly = false;
    std::optional<fs::path> installDir;
    std::optional<fs::path> engine;
};

// The stream is a parameter because --help prints to standard output with exit code 0, while a
// usage error prints to standard error with exit code 2.
void usage(std::ostream& out) {
    out << "usage: blimmerton-demo-service --state-dir DIR [--port N] [--dead-mirror] [--cutting-mirror]\n"
           "                               [--offer-update] [--throttle KIB_PER_S]\n"
           "       blimmerton-demo-service --state-dir DIR --init\n"
           "       blimmerton-demo-service --state-dir DIR --prepare-install DIR [--engine PATH]\n"
           "\n"
           "Serves the game service's website, content, download and account hosts over HTTPS on\n"
           "127.0.0.1 and prints \"ready https://localhost:PORT\" once it listens (port 0: any free\n"
           "port). The certificate authority and the content are made in DIR on first use.\n";
}

// Turns the arguments into Options or throws. std::stoi and std::stoul throw for text without a
// leading number, and main catches those exceptions together with the ones thrown here, so each
// ends in the usage text.
Options parseOptions(int argc, char** argv) {
    Options o;
    std::vector<std::string> args(argv + 1, argv + argc);
    // Takes the argument after the current option and moves the caller's index onto it, so the
    // loop does not read the value as an option. For "--port 8080" at index 0 it returns args[1]
    // and leaves i at 1; the loop's ++i then goes on at 2.
    auto value = [&](std::size_t& i) -> std::string {
        if (i + 1 >= args.size()) {
            throw std::invalid_argument(args[i] + " needs a value");
        }
        return args[++i];
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--state-dir") {
            o.stateDir = value(i);
        } else if (a == "--port") {
            o.port = std::stoi(value(i));
        } else if (a == "--dead-mirror") {
            o.deadMirror = true;
        } else if (a == "--cutting-mirror") {
            o.cuttingMirror = true;
        } else if (a == "--offer-update") {
            o.offerUpdate = true;
        } else if (a == "--throttle") {
            o.throttleKiB = std::stoul(value(i));
        } else if (a == "--init") {
            o.initOnly = true;
        } else if (a == "--prepare-install") {
            o.installDir = value(i);
        } else if (a == "--engine") {
            o.engine = value(i);
        } else if (a == "--help" || a == "-h") {
            // Leaves at once, so --help works without the otherwise required --state-dir.
            usage(std::cout);
            std::exit(0);
        } else {
            throw std::invalid_argument("unknown argument " + a);
        }
    }
    if (o.stateDir.empty()) {
        throw std::invalid_argument("--state-dir is required");
    }
    if (o.port < 0 || o.port > 65535) {
        throw std::invalid_argument("--port must lie between 0 and 65535");
    }
    return o;
}

// httplib's own pool leaves its threads unnamed; this one names them so that they
// can be told apart in a debugger or a process listing.
class NamedThreadPool : public httplib::TaskQueue {
public:
    NamedThreadPool(const std::string& prefix, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            // The threads start in the constructor body, when the queue, mutex and condition
            // variable declared after threads_ already exist. The name is computed in the capture,
            // since i has moved on by the time the thread runs.
            threads_.emplace_back([this, name = prefix + std::to_string(i)] {
                bmr::platform::setCurrentThreadName(name);
                work();
            });
        }
    }
    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(fn));
        }
        // One job needs one worker. Notifying after the lock is released keeps the woken thread
        // from blocking on the mutex straight away.
        wake_.notify_one();
    }
    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex so that a worker cannot test the flag, find it false and go to
            // sleep just after notify_all has passed.
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) {
            t.join();
        }
    }

private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                // The predicate covers spurious wakeups and also jobs queued while no worker was
                // waiting, whose notification nobody received.
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                // Reached with an empty queue only when stopping_ is set. Jobs still queued at
                // shutdown are therefore run before the workers leave.
                if (jobs_.empty()) {
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs outside the lock, so a slow download holds up one worker and not the whole
            // queue.
            job();
        }
    }

    std::vector<std::thread> threads_;
    std::deque<std::function<void()>> jobs_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
};

enum class MirrorKind { Whole, Cutting };

// Full copies and patches come off the disk piece by piece. A cutting mirror
// announces the whole length and breaks the connection half-way through a full
// copy; it hands out patches whole, since the launcher takes patches from the first
// mirror only and would otherwise never get one from the good mirror behind it.
void servePatches(httplib::Server& server, const fs::path& root, MirrorKind kind, std::size_t throttleKiB) {
    server.Get(R"(/patches/(.+))", [root, kind, throttleKiB](const httplib::Request& req, httplib::Response& res) {
        // Joining and normalizing resolves ".." before the check below. The comparison goes by
        // whole path components, so "../patches2/x" fails at "patches2" although the text begins
        // alike. A captured part starting with "/" replaces root in the join and fails the
        // comparison too.
        const fs::path wanted = (root / req.matches[1].str()).lexically_normal();
        const auto [rootEnd, wantedAt] = std::mismatch(root.begin(), root.end(), wanted.begin(), wanted.end());
        if (rootEnd != root.end() || !fs::is_regular_file(wanted)) {
            res.status = 404;
            res.set_content("no such file\n", "text/plain");
            return;
        }
        const std::size_t size = static_cast<std::size_t>(fs::file_size(wanted));
        const bool isPatch = wanted.string().ends_with(".patch.bz2");
        // The offset at which sending stops. A full copy of 1001 bytes on the cutting mirror stops
        // at 500, though the response announced 1001; in the other cases cutAt equals size and the
        // cut is not reached.
        const std::size_t cutAt = (kind == MirrorKind::Cutting && !isPatch) ? size / 2 : size;
        // Shared because httplib stores the provider in a std::function, which must be copyable,
        // and a std::ifstream is not. The file stays open until the last copy of the provider is
        // gone.
        auto in = std::make_shared<std::ifstream>(wanted, std::ios::binary);
        res.set_content_provider(
            size, "application/octet-stream",
            [in, cutAt, throttleKiB](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (offset >= cutAt) {
                    return false;  // drops the connection with the body unfinished
                }
                // httplib calls again with a higher offset until the length is delivered, so a
                // piece may be shorter than asked. The middle term keeps a piece from running past
                // the cut.
                std::size_t n = std::min({length, cutAt - offset, std::size_t{64 * 1024}});
                if (throttleKiB > 0) {
                    // At most an eighth of a second's worth per piece, so a throttled download
                    // moves smoothly instead of in bursts. With 256 KiB/s a piece is 32768 bytes;
                    // from 512 KiB/s upwards the 64 KiB limit is the smaller one.
                    n = std::min(n, throttleKiB * 1024 / 8);
                }
                std::string piece(n, '\0');
                in->seekg(static_cast<std::streamoff>(offset));
                in->read(piece.data(), static_cast<std::streamsize>(n));
                if (!in || !sink.write(piece.data(), n)) {
                    return false;
                }
                if (throttleKiB > 0) {
                    // Sleeps as long as the piece should take: 32768 bytes at 256 KiB/s give
                    // 125000 microseconds. The limit holds per response, so parallel downloads
                    // each get the full rate.
                    std::this_thread::sleep_for(std::chrono::microseconds(n * 1000000 / (throttleKiB * 1024)));
                }
                return true;
            });
    });
}

void logRequests(httplib::Server& server, const std::string& who) {
    // The target only: passwords, cookies and tokens travel in POST bodies.
    server.set_logger([who](const httplib::Request& req, const httplib::Response& res) {
        say(who + req.method + " " + req.target + " " + std::to_string(res.status));
    });
}

// Bound to a port but never listening: connections to it are refused, the way a
// mirror that is down refuses them, and no other program can take the port meanwhile.
int reserveDeadPort(int& fd) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("cannot reserve a port for the dead mirror");
    }
    return ntohs(addr.sin_port);
}

// Looks for the demo game beside the running executable. The /proc link gives the real location
// even when the program was found through PATH; argv[0] is the fallback when the link cannot be
// read.
fs::path defaultEngine(const char* argv0) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        self = argv0;
    }
    return self.parent_path() / "BMREngine";
}

// Runs until SIGINT or SIGTERM arrives. Both must already be blocked in the calling thread, as
// main does, or sigwait could not collect them.
int serve(const Options& o, const StatePaths& state) {
    const std::string cert = state.serverCert().string();
    const std::string key = state.serverKey().string();
    httplib::SSLServer site(cert.c_str(), key.c_str());
    if (!site.is_valid()) {
        throw std::runtime_error("cannot load the server certificate from " + cert);
    }
    // httplib calls this when listening begins and takes ownership of the raw pointer.
    site.new_task_queue = [] { return new NamedThreadPool("demo-http-", 8); };
    const int port =
        o.port == 0 ? site.bind_to_any_port("127.0.0.1") : (site.bind_to_port("127.0.0.1", o.port) ? o.port : -1);
    if (port < 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1 port " + std::to_string(o.port));
    }
    const std::string base = "https://localhost:" + std::to_string(port);

    // The order matters: the faulty mirrors come first, so a client going down the list meets them
    // before the working one at the end.
    nlohmann::json mirrors = nlohmann::json::array();
    int deadFd = -1;
    if (o.deadMirror) {
        const int deadPort = reserveDeadPort(deadFd);
        mirrors.push_back("https://localhost:" + std::to_string(deadPort) + "/patches/");
    }
    std::unique_ptr<httplib::SSLServer> cutting;
    if (o.cuttingMirror) {
        cutting = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        cutting->new_task_queue = [] { return new NamedThreadPool("demo-cut-", 4); };
        const int cutPort = cutting->bind_to_any_port("127.0.0.1");
        if (cutPort < 0) {
            throw std::runtime_error("cannot listen for the cutting mirror");
        }
        servePatches(*cutting, state.mirrorRoot(), MirrorKind::Cutting, o.throttleKiB);
        logRequests(*cutting, "[cutting mirror] ");
        mirrors.push_back("https://localhost:" + std::to_string(cutPort) + "/patches/");
    }
    mirrors.push_back(base + "/patches/");
    const std::string mirrorList = mirrors.dump();

    nlohmann::json descriptor = nlohmann::json::array();
    if (o.offerUpdate) {
        descriptor.push_back({{"version", "99.0.0"},
                              {"rnotes", "A demo update: nothing new, just the notice."},
                              {"update", base + "/download"}});
    } else {
        // Older than any launcher built from this tree, so no update is offered.
        descriptor.push_back({{"version", "1.0.0"}, {"rnotes", "You have the newest launcher."}});
    }
    const std::string descriptorText = descriptor.dump();
    const std::string manifest = readFile(state.manifest());

    // The login handler holds a reference to this object and may call it from several pool
    // threads. It stays valid because serve joins the server threads before returning.
    AccountDesk desk(readFile(state.cookieSecret()), kGameServer, say);

    site.Get("/", [base](const httplib::Request&, httplib::Response& res) {
        res.set_content(homePage(base), "text/html; charset=utf-8");
    });
    site.Get("/download", [base](const httplib::Request&, httplib::Response& res) {
        res.set_content(homePage(base), "text/html; charset=utf-8");
    });
    site.Get("/status", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(statusPage(), "text/html; charset=utf-8");
    });
    // Must be registered before the article pattern, which also matches "launcher"; httplib takes
    // the first handler that fits.
    site.Get("/news/launcher", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(newsPage(), "text/html; charset=utf-8");
    });
    site.Get(R"(/news/([a-z0-9-]+))", [](const httplib::Request& req, httplib::Response& res) {
        const std::string page = articlePage(req.matches[1].str());
        res.status = page.empty() ? 404 : 200;
        res.set_content(page.empty() ? "no such article\n" : page, "text/html; charset=utf-8");
    });
    site.Get(R"(/assets/(.+))", [](const httplib::Request& req, httplib::Response& res) {
        const std::string picture = asset(req.matches[1].str());
        res.status = picture.empty() ? 404 : 200;
        res.set_content(picture.empty() ? "no such asset\n" : picture, "image/svg+xml");
    });
    const auto sendMirrors = [mirrorList](const httplib::Request&, httplib::Response& res) {
        res.set_content(mirrorList, "application/json");
    };
    site.Get("/api/mirrors", sendMirrors);
    site.Get("/mirrors.txt", sendMirrors);
    site.Get("/content/patchmanifest.txt", [manifest](const httplib::Request&, httplib::Response& res) {
        res.set_content(manifest, "application/json");
    });
    site.Get(R"(/launcher/(linux|mac|windows)/bmr_launcher\.json)",
             [descriptorText](const httplib::Request&, httplib::Response& res) {
                 res.set_content(descriptorText, "application/json");
             });
    servePatches(site, state.mirrorRoot(), MirrorKind::Whole, o.throttleKiB);
    site.Post("/api/login", [&desk](const httplib::Request& req, httplib::Response& res) {
        LoginAnswer answer = desk.answer(req.params);
        say(answer.note);
        res.status = answer.status;
        // Other statuses go out without the answer's body; the note on the console tells what
        // happened.
        if (answer.status == 200) {
            res.set_content(answer.body.dump(), "application/json");
        }
    });
    logRequests(site, "");

    // listen_after_bind blocks until stop() is called, so each server gets its own thread and the
    // main thread stays free to wait for the signal.
    std::thread siteThread([&site] {
        bmr::platform::setCurrentThreadName("demo-listen");
        site.listen_after_bind();
    });
    std::thread cuttingThread;
    if (cutting) {
        cuttingThread = std::thread([&cutting] {
            // Linux keeps at most 15 characters of a thread name, and this one uses all of them.
            bmr::platform::setCurrentThreadName("demo-cut-listen");
            cutting->listen_after_bind();
        });
    }

    // stop() before a server runs does nothing, and the shutdown's join would then hang.
    while (!site.is_running() || (cutting && !cutting->is_running())) {
        std::this_thread::yield();
    }
    // Printed before "ready", so a script that waits for that line has already received the mirror
    // list.
    say("mirrors " + mirrorList);
    say("ready " + base);

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    int received = 0;
    sigwait(&stopSignals, &received);

    say("stopping");
    // stop() makes listen_after_bind return once the pool has finished its jobs; the joins below
    // depend on it.
    site.stop();
    if (cutting) {
        cutting->stop();
    }
    siteThread.join();
    if (cuttingThread.joinable()) {
        cuttingThread.join();
    }
    if (deadFd >= 0) {
        ::close(deadFd);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Blocked before any thread exists, so every thread inherits the mask and the
    // main thread alone takes the stop signal through sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the client has closed would otherwise raise SIGPIPE and end the
    // whole service; now the write just fails.
    signal(SIGPIPE, SIG_IGN);

    Options o;
    try {
        o = parseOptions(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "blimmerton-demo-service: " << e.what() << "\n\n";
        usage(std::cerr);
        return 2;
    }
    try {
        const StatePaths state = prepareState(o.stateDir);
        if (o.installDir) {
            fs::path engine = o.engine.value_or(defaultEngine(argv[0]));
            if (!fs::is_regular_file(engine)) {
                // A path given with --engine must exist, so a wrong one is an error. The default
                // location is merely a guess, and without a game there the path is cleared and the
                // preparation goes on.
                if (o.engine) {
                    throw std::runtime_error("no demo game at " + engine.string());
                }
                say("warning: no demo game beside the service (" + engine.string() + "); the installation gets none");
                engine.clear();
            }
            prepareInstall(state, *o.installDir, engine);
            say("installation " + fs::absolute(*o.installDir).lexically_normal().string());
            for (const DemoFile& file : demoFiles()) {
                say("  " + file.name + ": " + describe(file.installed));
            }
            if (!engine.empty()) {
                say("  BMREngine: the demo game (not managed by the manifest)");
            }
        }
        // Both preparing modes end here with the path of the CA certificate, which a client needs
        // in order to accept the service's certificate.
        if (o.initOnly || o.installDir) {
            say("ca " + state.caCert().string());
            return 0;
        }
        return serve(o, state);
    } catch (const std::exception& e) {
        std::cerr << "blimmerton-demo-service: " << e.what() << "\n";
        return 1;
    }
}
