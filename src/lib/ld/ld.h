// Edit distance between words and the suggestions built on it, for
// "did you mean" hints after an unknown command.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace draxl::ld {

// Levenshtein distance over bytes (insertion, deletion and substitution
// each cost 1); with ignoreCase both texts are compared lower-cased.
std::size_t Distance(std::string_view a, std::string_view b, bool ignoreCase);

// The names, in the order given, whose distance to `typed` is at most
// `cutoff`, or, failing that, for which `override` (if set) is true.
std::vector<std::string> SuggestionsWithOverride(std::string_view typed, const std::vector<std::string>& names,
                                                 std::size_t cutoff, bool ignoreCase,
                                                 const std::function<bool(const std::string&)>& override);

}  // namespace draxl::ld
