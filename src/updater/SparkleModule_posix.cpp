/*
 * Implements the module interface on Qt's QLibrary, passing back its error text when loading
 * fails.
 */
#include <QLibrary>
#include <QString>

#include "updater/SparkleModule.h"

namespace bmr::sparkle {
namespace {

class QtModule : public Module {
public:
    explicit QtModule(std::unique_ptr<QLibrary> library) : library_(std::move(library)) {}
    // QLibrary's own destructor leaves the library loaded, so the unload has to be explicit.
    ~QtModule() override { library_->unload(); }
    QtModule(const QtModule&) = delete;
    QtModule& operator=(const QtModule&) = delete;

    Symbol resolve(const char* name) override { return library_->resolve(name); }

private:
    std::unique_ptr<QLibrary> library_;
};

}  // namespace

std::unique_ptr<Module> openModule(const std::string& location, std::string& error) {
    auto library = std::make_unique<QLibrary>(QString::fromStdString(location));
    // Loading here, not at the first resolve, reports an unusable file before a module exists.
    if (!library->load()) {
        error = library->errorString().toStdString();
        return nullptr;
    }
    return std::make_unique<QtModule>(std::move(library));
}

}  // namespace bmr::sparkle
