/*
 * Tries the installation's lock without blocking first, so that the refusal or the notice before a
 * wait comes only when another run has it.
 */
#include "patcher/RunLock.h"

#include "common/PathText.h"
#include "patcher/PatcherErrors.h"

namespace bmr {

RunLock::RunLock(const std::filesystem::path& installation, bool wait, const Waiting& waiting) {
    file_ = platform::LockFile::open(installation / RUN_LOCK_NAME);
    if (!file_ || file_->tryLock()) {
        if (file_) {
            file_->recordHolder();
        }
        return;
    }
    // The other run records itself only after locking, so its process number can still be missing
    // here.
    const auto pid = file_->holder();
    const std::string holder =
        pid ? "another patch run (process " + std::to_string(*pid) + ")" : std::string("another patch run");
    if (!wait) {
        throw InstallationBusyError(holder + " is updating " + utf8Of(installation));
    }
    if (waiting) {
        waiting(holder);
    }
    file_->lock();
    file_->recordHolder();
}

}  // namespace bmr
