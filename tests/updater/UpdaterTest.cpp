/*
 * Exercises the launcher's updater against a recording library in place of the real one. The
 * fixture gives each test its own directory with a key file and names a record file through an
 * environment variable. The library appends a JSON line per call to that file, and the tests read
 * it back and compare it with the expected set-up sequence. In the other direction the library
 * fires the registered callbacks from its own threads, and the tests look at what arrives in the
 * fixture's queue. The exit tests use a child process, whose record file outlives it.
 */
#include "updater/Updater.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QLibrary>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "common/Settings.h"
#include "platform/Process.h"

namespace bmr {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Must be the name the library passes to getenv(); with any other name it would record nothing.
constexpr const char* RECORD_VARIABLE = "BLIMMERTON_SPARKLE_RECORD";
// The downloadUrl from settings() followed by the path the launcher is expected to append.
const std::string APPCAST = "https://download.test.example/launcher/windows/appcast.xml";

// Every kind of line end a key file written on some system may carry.
const std::string KEY_ON_DISK = "-----BEGIN PUBLIC KEY-----\r\nMIIBtz\rCCAS\nsGBy\r\r\n-----END PUBLIC KEY-----\r";
// Each \r\n, lone \r and lone \n becomes a single \n. The \r\r\n after "sGBy" is a lone \r and
// then a \r\n, hence the two line ends here, and the closing \r turns into \n.
const std::string KEY_SENT = "-----BEGIN PUBLIC KEY-----\nMIIBtz\nCCAS\nsGBy\n\n-----END PUBLIC KEY-----\n";

// The test library's controls, resolved from the same loaded copy the Updater uses.
struct SparkleControls {
    // resolve() loads the library when needed and gives null for a name it cannot find. QLibrary
    // does not unload in its destructor, so the Updater's copy stays loaded when this object goes.
    SparkleControls() : library(RECORDING_SPARKLE_PATH) {
        askCanShutdown = reinterpret_cast<int (*)()>(library.resolve("recording_sparkle_ask_can_shutdown"));
        requestShutdown = reinterpret_cast<void (*)()>(library.resolve("recording_sparkle_request_shutdown"));
        canShutdownCallback = reinterpret_cast<SparkleApi::CanShutdownCallback (*)()>(
            library.resolve("recording_sparkle_can_shutdown_callback"));
        shutdownRequestCallback = reinterpret_cast<SparkleApi::ShutdownRequestCallback (*)()>(
            library.resolve("recording_sparkle_shutdown_request_callback"));
    }
    QLibrary library;
    int (*askCanShutdown)() = nullptr;
    void (*requestShutdown)() = nullptr;
    SparkleApi::CanShutdownCallback (*canShutdownCallback)() = nullptr;
    SparkleApi::ShutdownRequestCallback (*shutdownRequestCallback)() = nullptr;
};

// Builds the same object that the library writes as one line, so call("init") equals
// {"call":"init","args":[]}. Braces around the arguments make an array: {true} becomes [true].
json call(const std::string& name, json args = json::array()) { return {{"call", name}, {"args", std::move(args)}}; }

// What a successful start leaves in the record, in this order. The callbacks show as true because
// the library records whether a pointer was given, not its value. Both are registered before init,
// after which the library may begin to use them.
std::vector<json> setUpCalls() {
    return {
        call("set_appcast_url", {APPCAST}),
        call("set_app_details", {"Blimmerton", "Blimmerton Launcher", "1.5.6"}),
        call("set_dsa_pub_pem", {KEY_SENT}),
        call("set_can_shutdown_callback", {true}),
        call("set_shutdown_request_callback", {true}),
        call("init"),
        call("check_update_without_ui"),
    };
}

// A closing line end adds no empty entry: "a\n" gives one line, and empty text gives none.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// Tests hold the updater in a local variable, so it is destroyed before TearDown removes the
// record's directory and before queue_, which its callbacks write to.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        // Names of parameterized tests contain slashes, as in "Cases/UpdaterMissingPieceTest",
        // which would otherwise turn into nested directories.
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = fs::temp_directory_path() / ("updater-" + std::to_string(getpid()) + "-" + name);
        // The library appends to its record, so a file left by an earlier process with the same id
        // would add foreign calls to this test's.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "resources");
        writeFile(dir_ / "resources" / "dsa_pub.pem", KEY_ON_DISK);
        recordPath_ = (dir_ / "record.jsonl").string();
        // The library looks the variable up on each call, so one loaded copy can serve successive
        // tests, each with its own file.
        setenv(RECORD_VARIABLE, recordPath_.c_str(), 1);
    }

    void TearDown() override {
        unsetenv(RECORD_VARIABLE);
        fs::remove_all(dir_);
    }

    static void writeFile(const fs::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }

    // The fixed downloadUrl makes the appcast address predictable, and resourcesBase leads to the
    // key file that SetUp wrote.
    Settings settings(const std::string& systemName = "win32") const {
        Endpoints endpoints;
        endpoints.downloadUrl = "https://download.test.example";
        Environment env;
        env.systemName = systemName;
        env.patcherBase = dir_.string();
        env.resourcesBase = dir_.string();
        return Settings::make(endpoints, env);
    }

    // A record file that does not exist reads as an empty list, which is how tests see that no
    // call reached the library.
    std::vector<json> recorded() const {
        std::vector<json> calls;
        std::ifstream in(recordPath_);
        for (std::string line; std::getline(in, line);) {
            calls.push_back(json::parse(line));
        }
        return calls;
    }

    std::unique_ptr<Updater> start() { return startUpdater(settings(), RECORDING_SPARKLE_PATH, queue_, console_); }

    std::vector<LauncherMessage> drain() {
        std::vector<LauncherMessage> messages;
        while (auto m = queue_.tryTake()) {
            messages.push_back(*m);
        }
        return messages;
    }

    fs::path dir_;
    std::string recordPath_;
    MessageQueue queue_;
    std::ostringstream console_;
};

TEST_F(UpdaterTest, SetUpHandsTheLibraryItsArgumentsInOrderAndAsksOnce) {
    auto updater = start();
    ASSERT_NE(updater, nullptr) << console_.str();
    EXPECT_EQ(recorded(), setUpCalls());
    EXPECT_EQ(console_.str(), "");

    // Dropping the updater cleans the library up, so no callback reaches a dead object.
    updater.reset();
    std::vector<json> expected = setUpCalls();
    expected.push_back(call("cleanup"));
    EXPECT_EQ(recorded(), expected);
}

// The launcher ends through exitProcess, without running destructors. Cleanup
// must run exactly once whether the updater is still alive then or not.
class UpdaterExitTest : public UpdaterTest, public ::testing::WithParamInterface<const char*> {};

// The child leaves the updater alive for "keep" and resets it for "destroy", then ends through
// exitProcess in both cases.
TEST_P(UpdaterExitTest, CleanupRunsExactlyOnceAtProcessExit) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(RECORD_VARIABLE, QString::fromStdString(recordPath_));
    child.setProcessEnvironment(env);
    child.start(EXIT_SCENARIO_PATH,
                {RECORDING_SPARKLE_PATH, QString::fromStdString(dir_.string()), QString(GetParam())});
    ASSERT_TRUE(child.waitForFinished(30000));
    // Checked before the exit code, which Qt defines for a normal exit and not for a crash. The
    // child gives 2 for a wrong argument count and 3 when no updater could be started.
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();

    std::vector<json> calls = recorded();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(std::count(calls.begin(), calls.end(), call("cleanup")), 1);
    EXPECT_EQ(calls.back(), call("cleanup"));
    calls.pop_back();
    std::vector<json> expected = setUpCalls();
    // The child takes its endpoints from compiledIn() rather than from settings(), so the appcast
    // address differs from the one in setUpCalls(). The key is the same, since dir_ is passed as
    // its resources directory.
    expected[0] = call("set_appcast_url", {Settings::make(Endpoints::compiledIn(), {}).DefaultAppcast});
    EXPECT_EQ(calls, expected);
}

INSTANTIATE_TEST_SUITE_P(UpdaterAliveOrDestroyed, UpdaterExitTest, ::testing::Values("keep", "destroy"));

// A patch run discards waiting messages after every file but keeps the shutdown
// request. The library asks and requests from its own threads meanwhile.
TEST_F(UpdaterTest, LibraryCallbacksDuringAPatchRunReachTheWindow) {
    auto updater = start();
    ASSERT_NE(updater, nullptr) << console_.str();
    SparkleControls sparkle;
    ASSERT_NE(sparkle.askCanShutdown, nullptr);

    std::mutex mutex;
    std::condition_variable flushed;
    int flushes = 0;
    std::atomic<bool> stop{false};
    // Plays the patch run: each round throws away everything but exit messages, puts a progress
    // message and then counts itself as one flush.
    std::thread patchWorker([&] {
        platform::setCurrentThreadName("Patcher-Test");
        while (!stop) {
            queue_.discardExcept([](const LauncherMessage& m) { return m.typeCode() == LAUNCHER_EXIT; });
            queue_.put(LauncherMessage::make(LAUNCHER_PROGRESS, std::int64_t{50}));
            {
                std::lock_guard lock(mutex);
                ++flushes;
            }
            flushed.notify_all();
        }
    });
    // Waits relative to the present count: with 7 flushes done and more = 3 it returns once 10 are
    // reached. Reading the count under the mutex keeps a round from slipping in between the target
    // and the wait.
    auto waitForFlushes = [&](int more) {
        std::unique_lock lock(mutex);
        const int target = flushes + more;
        flushed.wait(lock, [&] { return flushes >= target; });
    };

    // Makes sure the worker is already flushing before the callbacks come.
    waitForFlushes(1);
    EXPECT_EQ(sparkle.askCanShutdown(), 1);
    sparkle.requestShutdown();
    waitForFlushes(3);  // the request has now sat through several flushes
    stop = true;
    patchWorker.join();

    const std::vector<LauncherMessage> messages = drain();
    // The worker's last round leaves a progress message in the queue, so the exits are counted
    // instead of comparing the whole list.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), LauncherMessage(LAUNCHER_EXIT)), 1);
}

TEST_F(UpdaterTest, EachShutdownRequestPutsOneBareExitMessage) {
    auto updater = start();
    ASSERT_NE(updater, nullptr) << console_.str();
    SparkleControls sparkle;
    // The control joins the thread that runs the callback, so the message is in the queue when the
    // call returns and no waiting is needed.
    sparkle.requestShutdown();
    sparkle.requestShutdown();

    const std::vector<LauncherMessage> messages = drain();
    ASSERT_EQ(messages.size(), 2u);
    for (const LauncherMessage& m : messages) {
        EXPECT_TRUE(m.isBare());
        EXPECT_EQ(m.typeCode(), LAUNCHER_EXIT);
    }
}

TEST_F(UpdaterTest, WrapCallbackGivesOneCallbackPerKey) {
    auto updater = start();
    ASSERT_NE(updater, nullptr) << console_.str();
    SparkleControls sparkle;

    auto canShutdown = updater->wrapCallback<&Updater::canShutdown, int>();
    auto requestShutdown = updater->wrapCallback<&Updater::requestShutdown, void>();
    // The pointers handed over during set-up are the very ones a later wrapCallback gives for the
    // same method and result type.
    EXPECT_EQ(canShutdown, sparkle.canShutdownCallback());
    EXPECT_EQ(requestShutdown, sparkle.shutdownRequestCallback());
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    EXPECT_EQ(canShutdown, (updater->wrapCallback<&Updater::canShutdown, int>()));

    // The result type is part of the key.
    auto canShutdownAsFlag = updater->wrapCallback<&Updater::canShutdown, bool>();
    // The two pointers differ in type, so both are cast to a common one for the comparison.
    EXPECT_NE(reinterpret_cast<void (*)()>(canShutdownAsFlag), reinterpret_cast<void (*)()>(canShutdown));
    EXPECT_TRUE(canShutdownAsFlag());
    EXPECT_EQ(canShutdown(), 1);
}

// Each case takes away one thing the updater needs and leaves the others in order.
struct MissingPieceCase {
    const char* name;
    bool libraryMissing;
    bool libraryNotALibrary;
    bool keyMissing;
};

class UpdaterMissingPieceTest : public UpdaterTest, public ::testing::WithParamInterface<MissingPieceCase> {};

TEST_P(UpdaterMissingPieceTest, LauncherRunsOnWithoutSelfUpdateAndSaysSoOnce) {
    const MissingPieceCase& c = GetParam();
    std::string location = RECORDING_SPARKLE_PATH;
    if (c.libraryMissing) {
        location = (dir_ / "WinSparkle.dll").string();
    }
    if (c.libraryNotALibrary) {
        // The key file exists and can be read, but no loader accepts it as a library.
        location = (dir_ / "resources" / "dsa_pub.pem").string();
    }
    if (c.keyMissing) {
        fs::remove(dir_ / "resources" / "dsa_pub.pem");
    }

    auto updater = startUpdater(settings(), location, queue_, console_);
    EXPECT_EQ(updater, nullptr);
    const std::vector<std::string> said = lines(console_.str());
    ASSERT_EQ(said.size(), 1u) << console_.str();
    EXPECT_TRUE(said[0].starts_with("Self-update unavailable: ")) << said[0];
    // This holds for the missing key as well, where the library itself can be loaded: the key must
    // have been found before the first call is made.
    EXPECT_TRUE(recorded().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdaterMissingPieceTest,
                         ::testing::Values(MissingPieceCase{"LibraryMissing", true, false, false},
                                           MissingPieceCase{"NotALibrary", false, true, false},
                                           MissingPieceCase{"KeyMissing", false, false, true}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// The argument is the system name, which is "win32" even where getPlatform() says "win64", so
// "win64" must not match.
TEST(UpdaterPlatformRule, OnlyWindowsGetsAnUpdater) {
    EXPECT_TRUE(shouldCreateUpdater("win32"));
    for (const char* other : {"linux", "darwin", "win64", ""}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(shouldCreateUpdater(other));
    }
}

// main's own entry point: on Windows it loads the copy beside the launcher's
// executable; elsewhere it loads nothing, even with a library lying there. A copy in
// the installation directory, which the mirrors write into, is never loaded.
TEST_F(UpdaterTest, MainStartsTheUpdaterFromTheExecutablesDirectoryOnWindowsOnly) {
    const fs::path executableDir = dir_ / "bin";
    fs::create_directories(executableDir);
    fs::copy_file(RECORDING_SPARKLE_PATH, executableDir / "WinSparkle.dll");
    auto withExecutableDir = [&](const std::string& system) {
        Settings s = settings(system);
        s.executableDir = executableDir.string();
        return s;
    };
    for (const char* system : {"linux", "darwin"}) {
        SCOPED_TRACE(system);
        EXPECT_EQ(startUpdaterIfWanted(withExecutableDir(system), queue_), nullptr);
        EXPECT_TRUE(recorded().empty());
    }
    auto updater = startUpdaterIfWanted(withExecutableDir("win32"), queue_);
    ASSERT_NE(updater, nullptr);
    EXPECT_EQ(recorded(), setUpCalls());
}

TEST(UpdaterLibraryLocation, AlwaysBesideTheExecutableByFullPath) {
    struct Case {
        bool packaged;
        const char* executableDir;
        const char* expected;
    };
    const Case cases[] = {
        {true, "/opt/blimmerton", "/opt/blimmerton/WinSparkle.dll"},
        {false, "/opt/blimmerton", "/opt/blimmerton/WinSparkle.dll"},
        {false, "/opt/blimmerton/", "/opt/blimmerton/WinSparkle.dll"},
        // Unknown or relative: nothing, rather than a name the system would search for.
        {true, "", ""},
        {false, ".", ""},
        {false, "bin", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.executableDir) + (c.packaged ? " packaged" : ""));
        Settings s;
        s.packaged = c.packaged;
        // Differs from the executable's directory, so a location built from the installation
        // directory would show as a mismatch.
        s.PatcherBaseDir = "/games/blimmerton";
        s.executableDir = c.executableDir;
        EXPECT_EQ(sparkleLibraryLocation(s), c.expected);
    }
}

}  // namespace
}  // namespace bmr
