/*
 * Checks the text and markdown table renderers. The tests cover how a fixed width is split among
 * columns and how over-wide cells wrap onto extra lines. They also cover how formatters, wide
 * characters and escape sequences affect padding, and how HardWrap breaks a string. The lines
 * helper splits output at each newline and keeps an empty last piece, so a trailing newline would
 * show up as an extra element.
 */
#include "pkg/table/table.h"

#include <gtest/gtest.h>

namespace draxl::table {
namespace {

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    out.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

TEST(Table, SpareRoomGoesToTheFirstColumnThatWantsMore) {
  Table t;
  t.Width = 80;
  t.Wrap = true;
  // Eighty wide minus two paddings of 3 leaves 74 for cells, and 74 split three ways gives 24
  // each.
  t.Padding = 3;
  t.AddRow({"A", "B", "C"});
  t.AddRow({std::string(30, 'a'), std::string(10, 'b'), std::string(40, 'c')});
  // max 24 per column; B keeps 10, so A gets its 30 and C the remaining 34.
  auto got = lines(t.String());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "A" + std::string(29, ' ') + "   B" + std::string(9, ' ') + "   C" + std::string(33, ' '));
  EXPECT_EQ(got[1], std::string(30, 'a') + "   " + std::string(10, 'b') + "   " + std::string(34, 'c'));
  // C's 40 characters break after 34, leaving 6 on a third line where the other columns are blank.
  EXPECT_EQ(got[2], std::string(30, ' ') + "   " + std::string(10, ' ') + "   " + std::string(6, 'c') +
                        std::string(28, ' '));
}

TEST(Table, LongCellWrapsAndOtherCellsPad) {
  Table t;
  t.Width = 78;
  t.Wrap = true;
  t.Padding = 3;
  t.AddRow({"A", "B", "C"});
  // Seventy-eight minus 6 of padding gives 72, or 24 per column. The 50-character cell fills two
  // lines of 24 and puts the last 2 on a third line.
  t.AddRow({std::string(24, 'a'), std::string(24, 'b'), std::string(50, 'c')});
  auto got = lines(t.String());
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1], std::string(24, 'a') + "   " + std::string(24, 'b') + "   " + std::string(24, 'c'));
  EXPECT_EQ(got[2], std::string(24, ' ') + "   " + std::string(24, ' ') + "   " + std::string(24, 'c'));
  EXPECT_EQ(got[3], std::string(24, ' ') + "   " + std::string(24, ' ') + "   cc" + std::string(22, ' '));
}

TEST(Table, ManyColumnsGetTheirFullWidth) {
  Table t;
  t.Width = 80;
  t.Wrap = true;
  t.Padding = 3;
  std::vector<std::string> header, row;
  // Thirty columns cannot fit in 80, yet the row stays on one line and its last value is present.
  for (int i = 0; i < 30; ++i) {
    header.push_back("H" + std::to_string(i));
    row.push_back("value" + std::to_string(i));
  }
  t.AddRow(header);
  t.AddRow(row);
  auto got = lines(t.String());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[1].find("value29"), std::string::npos);
}

TEST(Table, FormattersAndWidthInCells) {
  Table t;
  // With Width 0 nothing wraps, and each column sizes to its widest cell.
  t.Width = 0;
  t.Padding = 2;
  t.HeaderFormatter = [](const std::string& s) { return "<" + s + ">"; };
  t.FirstColumnFormatter = [](const std::string& s) { return "[" + s + "]"; };
  t.AddRow({"NAME", "X"});
  t.AddRow({"日本", "\x1b[31mred\x1b[0m"});
  t.AddRow({"ab", "y"});
  // Formatters wrap text that is already padded. 日本 counts as 4 columns and the colored red as 3,
  // so X pads to 3 and ab to 4. The first-column formatter skips the header row, and the output
  // has no trailing newline.
  EXPECT_EQ(t.String(), "<NAME>  <X  >\n[日本]  \x1b[31mred\x1b[0m\n[ab  ]  y  ");
}

TEST(Table, Empty) {
  Table t;
  EXPECT_EQ(t.String(), "");
  // A row with no cells still renders nothing.
  t.AddRow({});
  EXPECT_EQ(t.String(), "");
  MarkdownTable m;
  EXPECT_EQ(m.String(), "");
}

TEST(Table, HardWrap) {
  struct Case {
    std::string in;
    unsigned width;
    std::string want;
  };
  // Escape sequences take no width and stay with their text. Wide characters count 2 each, so 日本
  // fills 4, and a tab ends up on a line of its own.
  const Case cases[] = {
      {"abcdefgh", 3, "abc\ndef\ngh"},
      {"abc def", 3, "abc\ndef"},  // the space starting a continuation is dropped
      {"ab\ncdef", 3, "ab\ncde\nf"},
      {"\x1b[1mabcd\x1b[0m", 2, "\x1b[1mab\ncd\x1b[0m"},
      {"日本語", 4, "日本\n語"},
      {"a\tb", 4, "a\n\t\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(HardWrap(c.in, c.width), c.want) << c.in;
}

TEST(MarkdownTable, Render) {
  MarkdownTable m;
  m.AddRow({"ID", "Name"});
  m.AddRow({"ws-1", "web"});
  // Cells pad to their column's widest cell, and the separator row repeats dashes to that width; a
  // pipe inside a cell is written as it is.
  EXPECT_EQ(m.String(), "| ID   | Name |\n| ---- | ---- |\n| ws-1 | web  |");

  MarkdownTable pipes;
  pipes.AddRow({"A"});
  pipes.AddRow({"x|y"});
  EXPECT_EQ(pipes.String(), "| A   |\n| --- |\n| x|y |");
}

}  // namespace
}  // namespace draxl::table
