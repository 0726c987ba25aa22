/*
 * Reads the command's arguments, settles which installation is meant and carries out one patch run
 * on the console. The calling thread builds and drives the Patcher, while a second thread takes
 * its messages from a MessageQueue and draws them on a ProgressLine. The run's own console lines
 * reach that same ProgressLine through a LineForwarder. The second thread has to be joined before
 * the closing report goes straight to the output streams. The exit status tells whether the run
 * threw and, if not, whether it left files unfinished.
 */
#include "PatchCommand.h"

#include <filesystem>
#include <memory>
#include <thread>

#include "ProgressLine.h"
#include "common/Channel.h"
#include "common/ConsoleText.h"
#include "common/PathText.h"
#include "platform/CrashReport.h"
#include "platform/Process.h"

namespace bmr::patchcmd {
namespace {

// Takes the run's messages until the end marker and shows the progress ones.
void showProgress(MessageQueue& queue, ProgressLine& display) {
    platform::setCurrentThreadName("Progress-Line");
    while (true) {
        const LauncherMessage message = queue.take();
        if (message.isBare() && message.typeCode() == LAUNCHER_EXIT) {
            return;
        }
        // The size is tested first because both payload slots are read below. A progress message
        // holding other types there is skipped, since std::get_if then gives null.
        if (message.typeCode() == LAUNCHER_PROGRESS && message.payloadSize() >= 2) {
            const auto* percentage = std::get_if<std::int64_t>(&message.payload(0));
            const auto* text = std::get_if<std::string>(&message.payload(1));
            if (percentage != nullptr && text != nullptr) {
                display.progress(*percentage, *text);
            }
        }
    }
}

// A mistyped --base would otherwise fill a new folder with game files without a word.
void announceInstallation(const std::string& dir, std::ostream& out) {
    namespace fs = std::filesystem;
    // weakly_canonical resolves the part of the path that exists and only normalises the rest, so
    // it also works for a directory still to be made. Started in /srv, with no links involved,
    // --base games is shown as /srv/games.
    const fs::path absolute = fs::weakly_canonical(fs::absolute(pathFromUtf8(dir)));
    const std::string shown = consoleText(utf8Of(absolute));
    if (fs::is_directory(absolute)) {
        out << "Installation directory: " << shown << '\n' << std::flush;
        return;
    }
    // Makes missing parents too. The message comes after the call, so a failed creation throws
    // before anything claims success, and runPatchCommand turns that into EXIT_RUN_NOT_BUILT.
    fs::create_directories(absolute);
    out << "Installation directory: " << shown << " (did not exist: created)\n" << std::flush;
}

}  // namespace

std::string usage() {
    return "Usage: blimmerton-patch [--base DIR] [--verify] [--no-wait]\n"
           "\n"
           "Brings the Blimmerton installation in DIR up to date from the service's mirrors,\n"
           "without signing in and without starting the game.\n"
           "\n"
           "  --base DIR  the installation directory (default: PATCHER_BASE; one of the\n"
           "              two must name it), made when it does not exist\n"
           "  --verify    read every installed file again instead of trusting digests\n"
           "              remembered from earlier runs\n"
           "  --no-wait   when another patch run is updating DIR, end at once (status 2)\n"
           "              instead of waiting for it to finish\n"
           "  --help      show this text\n"
           "\n"
           "Exit status: 0 every file is current; 1 some file could not be brought up to\n"
           "date (each is named); 2 the run could not be built (mirrors or manifest\n"
           "unreachable, another run busy with --no-wait) or the arguments are wrong.\n";
}

// Reads left to right and stops at the first complaint. --help does not end the reading, so an
// unknown word after it still gives a complaint, and of several --base options the last one
// counts.
std::variant<Options, std::string> parseArguments(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--verify") {
            options.verify = true;
        } else if (arg == "--no-wait") {
            options.noWait = true;
        } else if (arg == "--base" || arg.rfind("--base=", 0) == 0) {
            std::string dir;
            if (arg == "--base") {
                if (i + 1 == args.size()) {
                    return std::string("--base needs a directory");
                }
                dir = args[++i];
            } else {
                dir = arg.substr(7);
            }
            if (dir.empty()) {
                return std::string("--base needs a directory");
            }
            options.base = dir;
        } else {
            return "unknown argument: " + arg;
        }
    }
    return options;
}

std::optional<Environment> commandEnvironment(Environment env, const Options& options) {
    // env is a copy, so the caller's environment stays as it was. The option wins over
    // PATCHER_BASE when both are set.
    if (options.base) {
        env.patcherBase = options.base;
    }
    // Not the packaged launcher's default beside the executable either: a script names
    // the installation it means.
    if (!env.patcherBase || env.patcherBase->empty()) {
        return std::nullopt;
    }
    return env;
}

int runPatchCommand(const Settings& settings, const Options& options, Output output,
                    PatcherEnvironment environment) {
    if (options.verify) {
        environment.verify = true;
    }
    if (options.noWait) {
        environment.waitForOtherRun = false;
    }
    // The progress thread does not exist yet, so this early return has nothing to join.
    try {
        announceInstallation(settings.PatcherBaseDir, output.out);
    } catch (const std::filesystem::filesystem_error& e) {
        output.err << "blimmerton-patch: cannot create the installation directory: " << consoleText(e.what()) << '\n'
                   << std::flush;
        return EXIT_RUN_NOT_BUILT;
    }
    ProgressLine display(output.out, output.terminal);
    LineForwarder forwarder(display);
    std::ostream console(&forwarder);
    environment.console = &console;

    MessageQueue queue;
    std::thread progress([&queue, &display] { showProgress(queue, display); });
    // Needed exactly once on each way out: destroying a thread that is still joinable ends the
    // process, and joining it twice throws. finish() follows the join so that no late progress
    // message is drawn after it.
    const auto stopProgress = [&] {
        queue.put(LAUNCHER_EXIT);
        progress.join();
        display.finish();
    };

    std::unique_ptr<Patcher> patcher;
    std::vector<std::string> unfinished;
    std::size_t fileCount = 0;
    try {
        // The try spans the whole run, so an exception from run() or deleteRun() also gives
        // EXIT_RUN_NOT_BUILT, not just one from the constructor.
        patcher = std::make_unique<Patcher>(queue, settings, std::move(environment));
        patcher->run();
        unfinished = patcher->unfinishedFiles();
        fileCount = patcher->files().size();
        patcher->deleteRun();
    } catch (...) {
        // The same line the launcher writes when its patch step fails.
        const std::string line = consoleText(platform::describeFailure(std::current_exception()).message);
        stopProgress();
        output.out << line << '\n' << std::flush;
        output.err << "blimmerton-patch: the patch run could not be built: " << line << '\n' << std::flush;
        return EXIT_RUN_NOT_BUILT;
    }
    stopProgress();
    if (unfinished.empty()) {
        output.out << "All " << fileCount << " files are up to date.\n" << std::flush;
        return EXIT_ALL_CURRENT;
    }
    for (const auto& name : unfinished) {
        output.err << "blimmerton-patch: not brought up to date: " << consoleText(name) << '\n';
    }
    output.err << "blimmerton-patch: " << unfinished.size() << " of " << fileCount
               << " files could not be brought up to date.\n"
               << std::flush;
    return EXIT_FILES_NOT_CURRENT;
}

}  // namespace bmr::patchcmd
