// The game's environment: which inherited variables the launcher's own replace or remove.
// One row set for both systems, with a column for each system's way of comparing names.
// The Linux test checks both columns (the rule is pure); the Windows suite checks its own
// column through the comparison its system is given.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/BySystem.h"

namespace bmr::test {

inline const std::vector<std::pair<std::string, std::string>> ENVIRONMENT_OVERRIDES{{"BMR_PLAYCOOKIE", "new"},
                                                                                    {"BMR_GAMESERVER", "s:1"}};
inline const std::vector<std::string> ENVIRONMENT_REMOVALS{"BMR_PERSISTCOOKIE"};
// What the overrides add, after what is kept.
inline const std::vector<std::string> ENVIRONMENT_OURS{"BMR_PLAYCOOKIE=new", "BMR_GAMESERVER=s:1"};

struct EnvironmentCase {
    const char* label;
    std::vector<std::string> base;
    std::vector<std::string> kept;  // of base, before ours
    std::vector<std::string> keptOnWindows;
};

inline const EnvironmentCase ENVIRONMENT_CASES[] = {
    {"same spelling",
     {"PATH=/bin", "BMR_PLAYCOOKIE=old", "BMR_PERSISTCOOKIE=1", "X=a=b"},
     {"PATH=/bin", "X=a=b"},
     {"PATH=/bin", "X=a=b"}},
    {"other spellings",
     {"bmr_playcookie=stale", "Bmr_PersistCookie=1", "bmr_gameServer=old", "Path=C:\\x"},
     {"bmr_playcookie=stale", "Bmr_PersistCookie=1", "bmr_gameServer=old", "Path=C:\\x"},
     {"Path=C:\\x"}},
    {"a name that only begins like ours",
     {"BMR_PLAYCOOKIES=1", "bmr_persistcookie_=2"},
     {"BMR_PLAYCOOKIES=1", "bmr_persistcookie_=2"},
     {"BMR_PLAYCOOKIES=1", "bmr_persistcookie_=2"}},
};

inline constexpr auto ENVIRONMENT_COLUMN = bySystem(&EnvironmentCase::kept, &EnvironmentCase::keptOnWindows);

}  // namespace bmr::test
