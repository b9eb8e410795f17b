/*
 * Align cuts the text into lines at '\n' and each line into cells at '\t', measuring each cell's
 * display width. Aligner then works column by column. Within its lines it finds each run of
 * consecutive lines that have a tab-terminated cell in the current column, pushes that run's
 * width, recurses into the next column for that run alone, and pops the width. Lines outside any
 * run are written with only the widths stacked so far. Aligner holds references to the lines,
 * options and output, so they must outlive it.
 */
#include "lib/tabwriter/tabwriter.h"

#include <algorithm>
#include <vector>

#include "lib/text/text.h"

namespace draxl::tabwriter {
namespace {

struct Cell {
  std::string_view text;
  int width;
};

using Line = std::vector<Cell>;  // the last cell is the unaligned rest

class Aligner {
 public:
  Aligner(const std::vector<Line>& lines, const Options& o, std::string& out) : lines_(lines), o_(o), out_(out) {}

  // Formats lines [line0, line1) for the column widths_.size(); iterative
  // over blocks, recursive over columns (bounded by cells per line).
  void format(size_t line0, size_t line1) {
    size_t column = widths_.size();
    for (size_t i = line0; i < line1; ++i) {
      // A line whose cell in this column has no tab after it ends no block here. The lines before
      // a block are written with the outer widths only.
      if (column + 1 >= lines_[i].size()) continue;
      writeLines(line0, i);
      line0 = i;
      int width = o_.min_width;
      for (; i < line1; ++i) {
        if (column + 1 >= lines_[i].size()) break;
        width = std::max(width, lines_[i][column].width + o_.padding);
      }
      widths_.push_back(width);
      format(line0, i);
      widths_.pop_back();
      line0 = i;
      if (i >= line1) break;
      // lines_[i] ends this block; it is looked at again on the next turn.
      --i;
    }
    writeLines(line0, line1);
  }

 private:
  void writeLines(size_t line0, size_t line1) {
    for (size_t i = line0; i < line1; ++i) {
      const Line& line = lines_[i];
      for (size_t j = 0; j < line.size(); ++j) {
        out_ += line[j].text;
        // Only tab-terminated cells with a known column width are padded. A column width of 6 and
        // a 2-wide cell give 4 pad characters.
        if (j < widths_.size() && j + 1 < line.size()) {
          out_.append(static_cast<size_t>(std::max(0, widths_[j] - line[j].width)), o_.pad_char);
        }
      }
      // No newline is written after the last line, so a trailing '\n' in the input comes back as a
      // final empty line.
      if (i + 1 < lines_.size()) out_ += '\n';
    }
  }

  const std::vector<Line>& lines_;
  const Options& o_;
  std::string& out_;
  std::vector<int> widths_;
};

}  // namespace

std::string Align(std::string_view text, Options o) {
  std::vector<Line> lines;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    // "a\tb\nc" gives two lines, [a, b] and [c]; an empty text gives one line with one empty cell.
    std::string_view l = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    Line line;
    size_t cs = 0;
    while (true) {
      size_t tab = l.find('\t', cs);
      std::string_view c = l.substr(cs, tab == std::string_view::npos ? std::string_view::npos : tab - cs);
      line.push_back(Cell{c, text::DisplayWidth(c)});
      if (tab == std::string_view::npos) break;
      cs = tab + 1;
    }
    lines.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::string out;
  out.reserve(text.size() + lines.size() * 8);
  Aligner a(lines, o, out);
  a.format(0, lines.size());
  return out;
}

}  // namespace draxl::tabwriter
