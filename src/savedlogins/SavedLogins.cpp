#include "savedlogins/SavedLogins.h"

#include <algorithm>
#include <cassert>

namespace bmr {

std::vector<LoginPairs::Entry>::const_iterator LoginPairs::find(const std::string& name) const {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == name; });
}

bool LoginPairs::contains(const std::string& name) const { return find(name) != entries_.end(); }

const std::optional<std::string>& LoginPairs::get(const std::string& name) const {
    auto it = find(name);
    assert(it != entries_.end());
    return it->second;
}

void LoginPairs::set(const std::string& name, std::optional<std::string> cookie) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == name; });
    if (it != entries_.end()) {
        it->second = std::move(cookie);
    } else {
        entries_.emplace_back(name, std::move(cookie));
    }
}

void LoginPairs::erase(const std::string& name) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == name; });
    if (it != entries_.end()) entries_.erase(it);
}

std::vector<std::string> LoginPairs::names() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
}

void SavedLogins::select(const std::string& username) {
    std::int64_t position = 0;
    for (const auto& entry : pairs) {
        if (entry.first == username) {
            selected = position;
            return;
        }
        ++position;
    }
}

SavedLogins SavedLogins::upgraded(std::int64_t version, std::int64_t selected, const LoginPairs& pairs,
                                  std::ostream& console) {
    if (version >= STRUCT_VERSION) return SavedLogins{version, selected, pairs};
    return upgraded(version, selected, pairs.names(), console);
}

SavedLogins SavedLogins::upgraded(std::int64_t version, std::int64_t selected, const std::vector<std::string>& names,
                                  std::ostream& console) {
    if (version < STRUCT_VERSION) {
        console << "Upgrading credentials store from " << version << " to " << STRUCT_VERSION << std::endl;
        version = STRUCT_VERSION;
    }
    SavedLogins record{version, selected, {}};
    for (const auto& name : names) {
        if (!record.pairs.contains(name)) record.pairs.set(name, std::nullopt);
    }
    return record;
}

}  // namespace bmr
