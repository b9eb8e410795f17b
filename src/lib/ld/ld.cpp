/*
 * Computes byte-wise Levenshtein distance with one rolling row of the dynamic-programming table,
 * and filters a list of names by it. SuggestionsWithOverride calls Distance once per name and
 * keeps the input order.
 */
#include "lib/ld/ld.h"

#include <algorithm>
#include <cctype>

namespace draxl::ld {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::size_t Distance(std::string_view a, std::string_view b, bool ignoreCase) {
  std::string la, lb;
  if (ignoreCase) {
    la = lower(a);
    lb = lower(b);
    // The views now point into la and lb, which live until the function returns.
    a = la;
    b = lb;
  }
  // One row of the dynamic-programming table at a time.
  std::vector<std::size_t> row(b.size() + 1);
  // First row: turning the empty prefix of a into the first j bytes of b takes j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // diag keeps the previous row's value at j-1, the substitution cell, before the row is
    // overwritten.
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t up = row[j];
      row[j] = std::min({up + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

std::vector<std::string> SuggestionsWithOverride(std::string_view typed, const std::vector<std::string>& names,
                                                 std::size_t cutoff, bool ignoreCase,
                                                 const std::function<bool(const std::string&)>& override) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    // A name within the cutoff is kept without calling override, so override can only add names.
    if (Distance(typed, n, ignoreCase) <= cutoff || (override && override(n))) out.push_back(n);
  }
  return out;
}

}  // namespace draxl::ld
