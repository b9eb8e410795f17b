#include "lib/tabwriter/tabwriter.h"

#include <gtest/gtest.h>

namespace draxl::tabwriter {
namespace {

TEST(Tabwriter, Align) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"ID:\tws-1\nName:\tweb\nExecution Mode:\tremote", "ID:             ws-1\nName:           web\nExecution Mode: remote"},
      // a line without a tab ends the block
      {"a:\t1\nplain\nlonger:\t2", "a: 1\nplain\nlonger: 2"},
      // several columns, the text after the last tab is not aligned
      {"a\tbb\tc\naaa\tb\tcccc", "a   bb c\naaa b  cccc"},
      // escape sequences take no width, wide characters two
      {"\x1b[1mID:\x1b[0m\tx\n\x1b[1mName:\x1b[0m\ty", "\x1b[1mID:\x1b[0m   x\n\x1b[1mName:\x1b[0m y"},
      {"名前:\tx\nID:\ty", "名前: x\nID:   y"},
      {"", ""},
      {"no tabs\n", "no tabs\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Align(c.in), c.want) << c.in;
  EXPECT_EQ(Align("a\tb\nccc\td", Options{6, 1, '.'}), "a.....b\nccc...d");
}

}  // namespace
}  // namespace draxl::tabwriter
