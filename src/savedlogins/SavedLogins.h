#pragma once

// Interface sketch agreed between the worker and the window; the saved-logins
// work fills in the implementation (and may extend this header).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bmr {

// User name -> cookie (or none), in insertion order. Setting an existing name
// keeps its place; a new name goes to the end; removing closes the gap.
class LoginPairs {
public:
    using Entry = std::pair<std::string, std::optional<std::string>>;

    bool contains(const std::string& name) const;
    const std::optional<std::string>& get(const std::string& name) const;  // name must be present
    void set(const std::string& name, std::optional<std::string> cookie);
    void erase(const std::string& name);  // an absent name changes nothing
    std::vector<std::string> names() const;
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    bool operator==(const LoginPairs&) const = default;

private:
    std::vector<Entry> entries_;
};

inline constexpr std::int64_t STRUCT_VERSION = 3;

struct SavedLogins {
    std::int64_t version = STRUCT_VERSION;
    std::int64_t selected = -1;  // a position in pairs, not a name; -1 for none
    LoginPairs pairs;

    // Sets selected to the position of username; an absent name changes nothing.
    void select(const std::string& username);
};

}  // namespace bmr
