/*
 * Calls run_launcher directly on the test's thread, with a reply queue going in and a message
 * queue coming out, and makes it fail in two ways. Once it returns, the output queue is drained
 * and its closing message compared with the expected LAUNCHER_ERROR. One case also reads the crash
 * report back from the temporary directory; the other blocks that report from being written.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "launcher/LauncherTestSupport.h"
#include "net/Curl.h"
#include "support/TlsServer.h"

namespace bmr {
namespace {

// Runs the body with the working directory set to dir, as the crash report is
// written relative to it.
template <typename F>
void inDirectory(const std::string& dir, F body) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    body();
    std::filesystem::current_path(previous);
}

TEST(RunLauncher, FailureBeforePatchWritesCrashReportAndSendsFatalError) {
    net::globalInit();
    test::TestCA ca;
    test::TlsServer server(ca);
    // The reply is valid JSON but an object, not an array, so the descriptor check raises the
    // FormatError expected below.
    server.server().Get("/launcher/linux/bmr_launcher.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"version": "9"})", "application/json");
    });
    server.start();
    test::TempDir work;
    const Settings settings = test::settingsFor(server.baseUrl(), ca.caCertPath());
    const Localizer localizer(settings.endpoints.statusUrl);
    std::ostringstream console;
    ReplyQueue input;
    MessageQueue output;
    inDirectory(work.path(), [&] { run_launcher(input, output, LauncherContext{settings, localizer, console}); });

    const auto messages = test::drain(output);
    // Must stop the test on a mismatch, because messages[1] is indexed next.
    ASSERT_EQ(messages.size(), 2u) << test::describe(messages);
    EXPECT_EQ(messages[1], LauncherMessage::make(LAUNCHER_ERROR,
                                                 std::string("Encountered a fatal error. Details saved to crash.txt"),
                                                 true));
    std::ifstream report(work.file("crash.txt"));
    ASSERT_TRUE(report) << "crash.txt missing";
    std::string first;
    // Takes the error line off the stream, so that the rest holds only what follows it.
    std::getline(report, first);
    EXPECT_EQ(first, "FormatError: launcher descriptor is not a non-empty array");
    std::ostringstream rest;
    rest << report.rdbuf();
    const std::string frames = rest.str();
    // Outermost first: the worker's body comes before the handler that raised it.
    const auto outer = frames.find("run_launcher");
    const auto inner = frames.find("readLauncherDescriptor");
    ASSERT_NE(outer, std::string::npos) << frames;
    ASSERT_NE(inner, std::string::npos) << frames;
    EXPECT_LT(outer, inner);
    // The closing quote and "line" after the file name show that frames carry source positions.
    EXPECT_NE(frames.find("LauncherUpdate.cpp\", line "), std::string::npos) << frames;
}

TEST(RunLauncher, CrashReportThatCannotBeWrittenStillReachesTheWindow) {
    test::TempDir work;
    // Opening a directory for writing fails with EISDIR, whose text "Is a directory" ends up in
    // the expected message.
    std::filesystem::create_directory(work.file("crash.txt"));  // a directory in the report's way
    const Settings settings = test::settingsFor("https://localhost:1", "");
    const Localizer localizer(settings.endpoints.statusUrl);
    std::ostringstream console;
    ReplyQueue input;
    MessageQueue output;
    // Queued before the call, since run_launcher occupies this thread and nothing else here could
    // supply a reply.
    input.put(Reply{std::string("not a triple")});
    inDirectory(work.path(), [&] { run_launcher(input, output, LauncherContext{settings, localizer, console}); });
    const auto messages = test::drain(output);
    // back() on an empty vector is undefined, so this has to be fatal.
    ASSERT_FALSE(messages.empty());
    // The player is not sent to look for a report that is not there.
    EXPECT_EQ(messages.back(),
              LauncherMessage::make(LAUNCHER_ERROR,
                                    std::string("Encountered a fatal error. Its details could not be saved to "
                                                "crash.txt (Is a directory)."),
                                    true));
}

}  // namespace
}  // namespace bmr
