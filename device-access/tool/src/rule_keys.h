// Keys of the rule property lists that the rules commands take, sorted into
// the classes the commands handle apart. The identification keys are the
// shared short keys of rule expressions.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

#include <zolk/zolk.h>

namespace rule_keys {

inline constexpr std::string_view allow = "allow";
inline constexpr std::string_view block = "block";
inline constexpr std::string_view name = "name";
inline constexpr std::string_view dev = zolk::keys::dev;
inline constexpr std::string_view kmrl = "kmrl";
inline constexpr std::string_view audit = "audit";
inline constexpr std::string_view owner = "owner";
inline constexpr std::string_view group = "group";
inline constexpr std::string_view mode = "mode";
inline constexpr std::string_view active = "active";
inline constexpr std::string_view desc = "desc";

inline constexpr std::array<std::string_view, 5> identification{zolk::keys::bus, zolk::keys::type, zolk::keys::serial,
                                                                 zolk::keys::model, zolk::keys::vendor};
inline bool is_identification(std::string_view key) {
  return std::find(identification.begin(), identification.end(), key) != identification.end();
}
// Those that name a single device.
inline constexpr std::array<std::string_view, 3> device{zolk::keys::serial, zolk::keys::model, zolk::keys::vendor};
inline constexpr std::array<std::string_view, 2> state{active, desc};
// In the order in which they are applied.
inline constexpr std::array<std::string_view, 5> assignment{kmrl, audit, owner, group, mode};

struct boolean_word_t {
  std::string_view word;
  bool value;
};

// Compared without regard to case; the first match wins.
inline constexpr std::array<boolean_word_t, 8> boolean_words{{
    {"true", true},
    {"false", false},
    {"1", true},
    {"0", false},
    {"yes", true},
    {"no", false},
    {"y", true},
    {"n", false},
}};

}  // namespace rule_keys
