#pragma once

#include <memory>
#include <string>

// A loaded library file and its entry points; one implementation file per system.
namespace bmr::sparkle {

// The type every function pointer may pass through.
using Symbol = void (*)();

class Module {
public:
    virtual ~Module() = default;
    // nullptr when the library has no such entry point.
    virtual Symbol resolve(const char* name) = 0;
};

// Loads the library file at location. On failure returns nullptr and sets error.
// Dropping the module unloads the library.
std::unique_ptr<Module> openModule(const std::string& location, std::string& error);

}  // namespace bmr::sparkle
