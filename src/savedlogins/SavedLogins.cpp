/*
 * Keeps the name-to-cookie pairs in a vector that carries the order and a hash map from each name
 * to its index there. Both must change together, so a new name is added to the two as one step and
 * a removal renumbers the map. The upgraded overloads build records on top of this: the one taking
 * pairs keeps current layouts whole and passes older ones, names only, to the other.
 */
#include "savedlogins/SavedLogins.h"

#include <cassert>

namespace bmr {

const std::optional<std::string>& LoginPairs::get(const std::string& name) const {
    const auto it = positions_.find(name);
    assert(it != positions_.end());
    return entries_[it->second].second;
}

std::optional<std::size_t> LoginPairs::position(const std::string& name) const {
    const auto it = positions_.find(name);
    if (it == positions_.end()) return std::nullopt;
    return it->second;
}

void LoginPairs::set(const std::string& name, std::optional<std::string> cookie) {
    if (const auto it = positions_.find(name); it != positions_.end()) {
        entries_[it->second].second = std::move(cookie);
        return;
    }
    entries_.emplace_back(name, std::move(cookie));
    try {
        // The entry is already appended, so its index is size() - 1: the third name gets 2.
        positions_.emplace(name, entries_.size() - 1);
    } catch (...) {
        entries_.pop_back();  // out of memory: the pairs stay as they were
        throw;
    }
}

void LoginPairs::erase(const std::string& name) {
    const auto it = positions_.find(name);
    if (it == positions_.end()) return;
    const std::size_t gap = it->second;
    positions_.erase(it);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(gap));
    // Every entry behind the gap has moved down by one. Removing B from A, B, C leaves C at index
    // 1, so its map value goes from 2 to 1.
    for (std::size_t i = gap; i < entries_.size(); ++i) positions_[entries_[i].first] = i;
}

std::vector<std::string> LoginPairs::names() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
}

void SavedLogins::select(const std::string& username) {
    if (const auto position = pairs.position(username)) selected = static_cast<std::int64_t>(*position);
}

SavedLogins SavedLogins::upgraded(std::int64_t version, std::int64_t selected, const LoginPairs& pairs,
                                  std::ostream& console) {
    // A version above STRUCT_VERSION is also kept as it is, number included.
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
