// String checks shared by the tests.
#pragma once

#include <cstddef>
#include <string>

namespace draxl::testing {

inline bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// How often `needle` stands in `hay`, counting occurrences that do not overlap.
inline std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
  return n;
}

// `s` written `n` times in a row.
inline std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace draxl::testing
