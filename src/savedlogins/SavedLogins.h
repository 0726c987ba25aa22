#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace bmr {

// User name -> cookie (or none), in insertion order. Setting an existing name
// keeps its place; a new name goes to the end; removing closes the gap. Looking a name up
// takes the same time however many there are, so that reading and merging a file is
// linear in its names; only removing one moves the names after it.
class LoginPairs {
public:
    using Entry = std::pair<std::string, std::optional<std::string>>;

    bool contains(const std::string& name) const { return positions_.count(name) != 0; }
    const std::optional<std::string>& get(const std::string& name) const;  // name must be present
    // The place of name in insertion order, counted from 0; absent for a name not present.
    std::optional<std::size_t> position(const std::string& name) const;
    void set(const std::string& name, std::optional<std::string> cookie);
    void erase(const std::string& name);  // an absent name changes nothing
    std::vector<std::string> names() const;
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    bool operator==(const LoginPairs& other) const { return entries_ == other.entries_; }

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> positions_;  // name -> index in entries_
};

inline constexpr std::int64_t STRUCT_VERSION = 3;

struct SavedLogins {
    std::int64_t version = STRUCT_VERSION;
    std::int64_t selected = -1;  // a position in pairs, not a name; -1 for none
    LoginPairs pairs;

    // Sets selected to the position of username; an absent name changes nothing.
    void select(const std::string& username);

    // Builds a record as read from a file. Layouts older than STRUCT_VERSION keep only
    // their names (cookies then lived elsewhere) and announce the upgrade on console.
    static SavedLogins upgraded(std::int64_t version, std::int64_t selected, const LoginPairs& pairs,
                                std::ostream& console);
    // The same for layouts that listed names only; a repeated name counts once, at its first place.
    static SavedLogins upgraded(std::int64_t version, std::int64_t selected, const std::vector<std::string>& names,
                                std::ostream& console);

    bool operator==(const SavedLogins&) const = default;
};

}  // namespace bmr
