/*
 * Table-checks Distance, a per-character edit distance with optional case folding, in both
 * argument orders. Then checks that SuggestionsWithOverride keeps input order, applies a distance
 * cutoff, and admits extra names through a predicate.
 */
#include "lib/ld/ld.h"

#include <gtest/gtest.h>

namespace draxl::ld {
namespace {

TEST(Distance, Table) {
  struct Case {
    std::string a, b;
    bool ignoreCase;
    std::size_t want;
  } cases[] = {
      {"", "", false, 0},
      {"", "run", false, 3},
      {"run", "", false, 3},
      {"rn", "run", false, 1},
      {"run", "rnu", false, 2},
      {"kitten", "sitting", false, 3},
      {"RUN", "run", false, 3},
      {"RUN", "run", true, 0},
      {"Profile", "pro", true, 4},
      {"stat", "status", false, 2},
      {"flaw", "lawn", false, 2},
  };
  // "run" against "rnu" expects 2, so swapping two neighbouring characters counts as two edits,
  // not one.
  for (const auto& c : cases) {
    EXPECT_EQ(Distance(c.a, c.b, c.ignoreCase), c.want) << c.a << " / " << c.b;
    EXPECT_EQ(Distance(c.b, c.a, c.ignoreCase), c.want) << "symmetric: " << c.b << " / " << c.a;
  }
}

TEST(SuggestionsWithOverride, KeepsOrderCutoffAndOverride) {
  std::vector<std::string> names{"status", "start", "zzz", "status-sample", "STATUS"};
  auto prefix = [](const std::string& n) { return n.rfind("stat", 0) == 0; };
  // "status-sample" lies past cutoff 2 and gets in only through the prefix predicate, while
  // "STATUS" gets in only because case is ignored.
  EXPECT_EQ(SuggestionsWithOverride("stat", names, 2, true, prefix),
            (std::vector<std::string>{"status", "start", "status-sample", "STATUS"}));
  EXPECT_EQ(SuggestionsWithOverride("stat", names, 2, false, nullptr),
            (std::vector<std::string>{"status", "start"}));
  // "status" at distance 2 is dropped here, so a cutoff of 0 keeps only exact matches, and there
  // are none.
  EXPECT_EQ(SuggestionsWithOverride("stat", names, 0, false, nullptr), (std::vector<std::string>{}));
}

}  // namespace
}  // namespace draxl::ld
