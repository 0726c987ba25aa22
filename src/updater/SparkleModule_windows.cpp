#include <windows.h>

#include "common/PathText.h"
#include "platform/WinText.h"
#include "updater/SparkleModule.h"

namespace bmr::sparkle {
namespace {

class WindowsModule : public Module {
public:
    explicit WindowsModule(HMODULE module) : module_(module) {}
    ~WindowsModule() override { FreeLibrary(module_); }
    WindowsModule(const WindowsModule&) = delete;
    WindowsModule& operator=(const WindowsModule&) = delete;

    Symbol resolve(const char* name) override {
        // FARPROC is itself a function pointer type; this only names it ours.
        return reinterpret_cast<Symbol>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }

private:
    HMODULE module_;
};

}  // namespace

std::unique_ptr<Module> openModule(const std::string& location, std::string& error) {
    // Only the named file, and for what it needs in turn only its own directory and
    // the system's: never the working directory or PATH, where anybody may have left
    // a library of that name.
    const std::filesystem::path path = pathFromUtf8(location);
    if (!path.is_absolute()) {
        error = "not an absolute path";
        return nullptr;
    }
    const HMODULE module =
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        error = win::lastErrorText("LoadLibraryEx");
        return nullptr;
    }
    return std::make_unique<WindowsModule>(module);
}

}  // namespace bmr::sparkle
