#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace bmr {

// The five service addresses plus the extra trust roots; compiled in, but
// tests build their own to point the core at loopback servers.
struct Endpoints {
    std::string websiteUrl;   // scheme and host, no trailing slash
    std::string accountHost;  // host name
    int accountPort = 443;
    std::string contentUrl;   // scheme and host
    std::string downloadUrl;  // scheme and host
    std::string statusUrl;    // complete address
    std::string caBundle;     // PEM file of extra trusted roots; empty for none

    static Endpoints compiledIn();
};

// What the process environment contributes to the settings.
struct Environment {
    std::string systemName;          // "win32", "darwin" or "linux"
    bool packaged = false;           // resources and installation beside the executable
    std::string executableDir;       // used by a packaged build
    std::optional<std::string> patcherBase;    // PATCHER_BASE
    std::optional<std::string> resourcesBase;  // RESOURCES_BASE
    std::string processorArchitecture;         // the OS's name for the CPU (Windows only)
    // The working directory the launcher was started in; empty: the current one.
    std::string startDirectory;
};

// Every value the launcher is built with, computed once at start-up and read-only
// afterwards. Member names are the setting names.
struct Settings {
    Endpoints endpoints;
    std::string systemName;
    bool packaged = false;
    std::string executableDir;
    std::string processorArchitecture;

    std::string Version;
    std::string DefaultAppcast;
    std::string DefaultJSONLauncherInfo;
    std::map<std::string, std::string> JSONLauncherDict;
    std::string DefaultDownloadLocation;
    std::pair<std::string, int> SSLConnection;
    std::string LoginPostLocation;
    // Both absolute (against the start directory) when given: the worker changes the
    // working directory to the installation before it starts the game.
    std::string ResourcesBaseDir;  // empty when RESOURCES_BASE is unset
    std::string PatcherBaseDir;
    std::string UsernameStore;
    std::string UserAgent;

    static Settings make(const Endpoints& endpoints, const Environment& env);
};

// "win64" on 64-bit Windows unless the 32-bit marker exists, else the system name.
std::string platformIdentifier(const std::string& systemName, const std::string& processorArchitecture,
                               bool use32bitMarkerExists);

// The platform identifier as the launcher reports it; looks for the marker file at every call.
std::string getPlatform(const Settings& settings);

// Joins like a path join: an absolute second part wins, an empty first part adds nothing.
std::string pathJoin(const std::string& base, const std::string& name);

std::string resource_path(const Settings& settings, const std::string& filename);

}  // namespace bmr
