// Until the saved-logins store is implemented, the window links against this
// store that remembers nothing. The build drops it as soon as the real one exists.

#include "savedlogins/SavedLoginsStore.h"

namespace bmr {

bool LoginPairs::contains(const std::string&) const {
    return false;
}
const std::optional<std::string>& LoginPairs::get(const std::string&) const {
    static const std::optional<std::string> none;
    return none;
}
void LoginPairs::set(const std::string&, std::optional<std::string>) {}
void LoginPairs::erase(const std::string&) {}
std::vector<std::string> LoginPairs::names() const {
    return {};
}

SavedLoginsStore::SavedLoginsStore(std::string, CredentialStore*, std::ostream&) {}
SavedLogins SavedLoginsStore::get_saved_logins() {
    return {};
}
std::optional<std::string> SavedLoginsStore::get_cookie_for_login(const std::string&) {
    return std::nullopt;
}
bool SavedLoginsStore::save_login(const std::string&, const std::string&) {
    return false;
}
bool SavedLoginsStore::remove_login(const std::string&) {
    return true;
}
void SavedLoginsStore::select_login(const std::string&) {}

}  // namespace bmr
