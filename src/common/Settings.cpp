#include "common/Settings.h"

#include <filesystem>

#include "common/BuildConfig.h"
#include "common/PathText.h"

namespace bmr {

namespace fs = std::filesystem;

Endpoints Endpoints::compiledIn() {
    return Endpoints{BLIMMERTON_WEBSITE_URL, BLIMMERTON_ACCOUNT_HOST, BLIMMERTON_ACCOUNT_PORT,
                     BLIMMERTON_CONTENT_URL, BLIMMERTON_DOWNLOAD_URL, BLIMMERTON_STATUS_URL,
                     BLIMMERTON_CA_BUNDLE};
}

namespace {

// A relative directory made absolute against the start directory, without "." or ".."
// and without a trailing separator.
std::string absoluteDirectory(const std::string& dir, const std::string& startDirectory) {
    const fs::path start = startDirectory.empty() ? fs::current_path() : pathFromUtf8(startDirectory);
    // An absolute dir replaces start altogether. With start "/home/u" and dir "./" the normal form
    // is "/home/u/", which has no file name, so the step below cuts it to "/home/u"; a bare root
    // has no relative part and keeps its slash.
    fs::path path = (start / pathFromUtf8(dir)).lexically_normal();
    if (!path.has_filename() && path.has_relative_path()) {
        path = path.parent_path();
    }
    return utf8Of(path);
}

}  // namespace

std::string pathJoin(const std::string& base, const std::string& name) {
    if (base.empty() || (!name.empty() && name.front() == '/')) {
        return name;
    }
    // A backslash also counts as a separator, so a Windows directory ending in one gets no second.
    // An empty name still adds the slash: "a" and "" give "a/".
    if (base.back() == '/' || base.back() == '\\') {
        return base + name;
    }
    return base + "/" + name;
}

Settings Settings::make(const Endpoints& endpoints, const Environment& env) {
    Settings s;
    s.endpoints = endpoints;
    s.systemName = env.systemName;
    s.packaged = env.packaged;
    s.executableDir = env.executableDir;
    s.processorArchitecture = env.processorArchitecture;

    const std::string& download = endpoints.downloadUrl;
    s.Version = BLIMMERTON_VERSION;
    s.DefaultAppcast = download + "/launcher/windows/appcast.xml";
    s.DefaultJSONLauncherInfo = download + "/launcher/windows/bmr_launcher.json";
    s.JSONLauncherDict = {
        {"win32", download + "/launcher/windows/bmr_launcher.json"},
        {"linux", download + "/launcher/linux/bmr_launcher.json"},
        {"darwin", download + "/launcher/mac/bmr_launcher.json"},
    };
    s.DefaultDownloadLocation = endpoints.websiteUrl + "/";
    s.SSLConnection = {endpoints.accountHost, endpoints.accountPort};
    s.LoginPostLocation = "/api/login?format=json";
    if (env.resourcesBase) {
        s.ResourcesBaseDir = absoluteDirectory(*env.resourcesBase, env.startDirectory);
    }
    if (env.patcherBase) {
        s.PatcherBaseDir = *env.patcherBase;
    } else {
        // Unpackaged and without an override, the installation is the start directory itself.
        s.PatcherBaseDir = env.packaged ? env.executableDir : "./";
    }
    s.PatcherBaseDir = absoluteDirectory(s.PatcherBaseDir, env.startDirectory);
    s.UsernameStore = utf8Of(pathFromUtf8(s.PatcherBaseDir) / ".users");
    // Has to come last: getPlatform reads systemName, processorArchitecture and the finished
    // PatcherBaseDir, where it looks for the marker.
    s.UserAgent = "GlimLauncher/" + s.Version + " (" + getPlatform(s) + ")";
    return s;
}

std::string platformIdentifier(const std::string& systemName, const std::string& processorArchitecture,
                               bool use32bitMarkerExists) {
    // "AMD64" and "ARM64" match, "x86" does not. The length test comes first because size() - 2
    // would wrap round on a shorter name and make compare throw.
    const bool is64 = processorArchitecture.size() >= 2 &&
                      processorArchitecture.compare(processorArchitecture.size() - 2, 2, "64") == 0;
    if (systemName == "win32" && is64) {
        return use32bitMarkerExists ? "win32" : "win64";
    }
    return systemName;
}

std::string getPlatform(const Settings& settings) {
    if (settings.systemName != "win32") {
        return settings.systemName;
    }
    const fs::path marker = fs::absolute(pathFromUtf8(pathJoin(settings.PatcherBaseDir, ".use_32bit")));
    // With an error code exists() doesn't throw; a marker that can't be examined counts as absent.
    std::error_code ec;
    return platformIdentifier(settings.systemName, settings.processorArchitecture, fs::exists(marker, ec));
}

std::string resource_path(const Settings& settings, const std::string& filename) {
    if (settings.packaged) {
        return pathJoin(settings.executableDir, filename);
    }
    // With no resources base set, pathJoin returns the bare filename, which is then relative to
    // the working directory.
    return pathJoin(settings.ResourcesBaseDir, filename);
}

}  // namespace bmr
