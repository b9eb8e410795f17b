// The two paths of jsonenc::Parse compared exactly, for the unit tests and
// the differential fuzz target: nlohmann::json's own comparison takes 1,
// 1u and 1.0 for the same value and -0.0 for 0.0.
#pragma once

#include <bit>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/jsonenc/jsonenc.h"

namespace draxl::jsonenc::testing {

inline std::string Shown(const Value& v) { return v.dump(-1, ' ', false, Value::error_handler_t::replace); }

// Where two values first differ (types, members in order, the bits of
// doubles, the digits of long integers), or "" when they do not. It walks
// with a stack of its own: the texts compared nest thousands deep.
inline std::string Difference(const Value& a, const Value& b) {
  struct Pair {
    const Value* a;
    const Value* b;
    std::string at;
  };
  std::vector<Pair> todo = {{&a, &b, "$"}};
  while (!todo.empty()) {
    Pair p = std::move(todo.back());
    todo.pop_back();
    const Value& x = *p.a;
    const Value& y = *p.b;
    if (x.type() != y.type()) return p.at + ": " + x.type_name() + " against " + y.type_name();
    switch (x.type()) {
      case Value::value_t::number_float:
        if (std::bit_cast<std::uint64_t>(x.get<double>()) != std::bit_cast<std::uint64_t>(y.get<double>()))
          return p.at + ": " + Shown(x) + " against " + Shown(y);
        break;
      case Value::value_t::binary:
        if (x.get_binary() != y.get_binary() || x.get_binary().has_subtype() != y.get_binary().has_subtype() ||
            x.get_binary().subtype() != y.get_binary().subtype())
          return p.at + ": binary values differ";
        break;
      case Value::value_t::array:
        if (x.size() != y.size())
          return p.at + ": " + std::to_string(x.size()) + " elements against " + std::to_string(y.size());
        for (std::size_t i = x.size(); i-- > 0;) todo.push_back({&x[i], &y[i], p.at + "[" + std::to_string(i) + "]"});
        break;
      case Value::value_t::object: {
        if (x.size() != y.size())
          return p.at + ": " + std::to_string(x.size()) + " members against " + std::to_string(y.size());
        std::vector<Pair> members;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
          if (i.key() != j.key()) return p.at + ": key " + Shown(i.key()) + " against " + Shown(j.key());
          members.push_back({&i.value(), &j.value(), p.at + "." + i.key()});
        }
        todo.insert(todo.end(), std::make_move_iterator(members.rbegin()), std::make_move_iterator(members.rend()));
        break;
      }
      default:
        if (x != y) return p.at + ": " + Shown(x) + " against " + Shown(y);
    }
  }
  return "";
}

// The same for two outcomes of Parse: both values the same, or both
// errors with the same text.
inline std::string Difference(const errors::Result<Value>& a, const errors::Result<Value>& b) {
  if (a && b) return Difference(*a, *b);
  if (!a && !b) return a.error().Text() == b.error().Text() ? "" : a.error().Text() + " against " + b.error().Text();
  return a ? "a value against the error " + b.error().Text() : "the error " + a.error().Text() + " against a value";
}

}  // namespace draxl::jsonenc::testing
