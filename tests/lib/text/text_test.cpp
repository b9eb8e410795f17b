#include "lib/text/text.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace draxl::text {
namespace {

TEST(Text, DisplayWidth) {
  EXPECT_EQ(DisplayWidth("abc"), 3);
  EXPECT_EQ(DisplayWidth("\x1b[1;38;2;1;2;3mabc\x1b[0m"), 3);
  EXPECT_EQ(DisplayWidth("日本語"), 6);          // East Asian wide: two columns each
  EXPECT_EQ(DisplayWidth("e\xcc\x81"), 1);      // combining accent takes none
  EXPECT_EQ(DisplayWidth("\x1b]8;;http://x\x07link\x1b]8;;\x07"), 4);
}

TEST(Text, WordWrap) {
  struct Case {
    std::string in;
    int width;
    std::string want;
  };
  const std::string bold = "\x1b[1m", reset = "\x1b[0m";
  const Case cases[] = {
      {"aaa bbb ccc", 7, "aaa bbb\nccc"},
      {"aaa   bbb", 5, "aaa\nbbb"},                         // spaces before a wrapped word are dropped
      {"aaa\nbbb ccc", 7, "aaa\nbbb ccc"},                  // existing breaks stay
      {"well-known words", 8, "well-\nknown\nwords"},       // a line may break after a hyphen
      {"is-a well-known", 12, "is-a well-\nknown"},         // after the last hyphen that fits
      // Flag names stay whole.
      {"Ignored if --all is set", 13, "Ignored if\n--all is set"},
      {"--json, --markdown", 9, "--json,\n--markdown"},
      {"set --page-size now", 14, "set\n--page-size\nnow"},
      {bold + "--page-size" + reset + " x", 7, bold + "--page-size" + reset + "\nx"},
      {"a " + std::string(12, 'x') + " b", 5, "a\n" + std::string(12, 'x') + "\nb"},  // long words overflow
      {bold + "aaa" + reset + " bbb", 7, bold + "aaa" + reset + " bbb"},           // escapes take no columns
      {"日本 語語 x", 6, "日本\n語語 x"},
      {"unchanged text", 0, "unchanged text"},
  };
  for (const auto& c : cases) EXPECT_EQ(WordWrap(c.in, c.width), c.want) << c.in;
}

TEST(Text, IndentAndRpad) {
  EXPECT_EQ(Indent("a\n\nb", 2), "  a\n\n  b");
  EXPECT_EQ(Indent("\x1b[0m\nb", 2), "\x1b[0m\n  b");
  EXPECT_EQ(Rpad("ab:", 5), "ab:   ");
  EXPECT_EQ(Rpad("日本:", 6), "日本:  ");
  EXPECT_EQ(Rpad("toolong", 3), "toolong ");
}

TEST(Text, StripControlsKeepsLineBreaksTabsAndOnlyColourWhenAsked) {
  struct Case {
    std::string in, plain, colour;
  } cases[] = {
      {"a\tb\nc", "a\tb\nc", "a\tb\nc"},
      {"\x1b[31mred\x1b[0m", "red", "\x1b[31mred\x1b[0m"},
      {"x\x1b[2Jy\x1b[?25lz", "xyz", "xyz"},
      {"t\x1b]0;title\x07u", "tu", "tu"},
      {"t\x1b]8;;http://e\x1b\\link\x1b]8;;\x1b\\u", "tlinku", "tlinku"},
      {"bell\x07 back\x08 cr\r del\x7f", "bell back cr del", "bell back cr del"},
      {"c1\xc2\x9bx ünï", "c1x ünï", "c1x ünï"},
      {"cut\x1b", "cut", "cut"},
      {"cut\x1b[12", "cut", "cut"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StripControls(c.in), c.plain) << c.in;
    EXPECT_EQ(StripControls(c.in, true), c.colour) << c.in;
  }
}

TEST(Text, Truncate) {
  const std::string red = "\x1b[31m", reset = "\x1b[0m";
  struct Case {
    std::string in;
    int width;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"short", 5, "short"},
      {"longer text", 8, "longe..."},
      {"abcdef", 3, "abc"},  // no room for the dots
      {"abc", 0, ""},
      {"日本語です", 7, "日本..."},  // a wide character that does not fit is left out whole
      {red + "coloured text" + reset, 7, red + "colo" + reset + "..."},  // sequences cost nothing and all stay
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Truncate(c.in, c.width), c.want) << c.in;
    EXPECT_LE(DisplayWidth(Truncate(c.in, c.width)), std::max(c.width, 0)) << c.in;
  }
}

}  // namespace
}  // namespace draxl::text
