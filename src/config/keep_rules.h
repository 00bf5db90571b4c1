// How many sessions of a snapshot repository each retention rule keeps:
// `kivo forget --keep-*`, and the `keep` table of a repository in kivo.toml.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kivo {

// The rules in the order they are written and reported.
enum class KeepRule { last, hourly, daily, weekly, monthly, yearly };

inline constexpr std::array<KeepRule, 6> k_keep_rules = {KeepRule::last,    KeepRule::hourly,
                                                         KeepRule::daily,   KeepRule::weekly,
                                                         KeepRule::monthly, KeepRule::yearly};

// The rule's key in a `keep` table and in JSON ("last", "daily", ...).
constexpr std::string_view keep_rule_name(KeepRule rule) {
    constexpr std::string_view names[] = {"last", "hourly", "daily", "weekly", "monthly", "yearly"};
    return names[static_cast<size_t>(rule)];
}

// Counts per rule; 0 means the rule is off.
struct KeepRules {
    std::array<int64_t, 6> counts{};

    int64_t& operator[](KeepRule rule) { return counts[static_cast<size_t>(rule)]; }
    int64_t operator[](KeepRule rule) const { return counts[static_cast<size_t>(rule)]; }

    // True when at least one rule keeps a session.
    bool any() const {
        for (int64_t count : counts) {
            if (count > 0) {
                return true;
            }
        }
        return false;
    }

    bool operator==(const KeepRules&) const = default;
};

}  // namespace kivo
