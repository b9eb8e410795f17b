/*
 * Renders rows of strings as aligned text tables, either plain with a fitted total width or as a
 * Markdown pipe table. Both String methods measure each column's widest line in terminal cells,
 * pack row values into Cell records with their column width and hand them to renderRow. renderRow
 * renders each cell, splits it into lines and lays the lines out side by side, so a wrapped or
 * multi-line cell makes the whole row taller. Escape sequences are skipped when measuring during
 * wrapping, so styled text keeps its column alignment.
 */
#include "pkg/table/table.h"

#include <algorithm>

#include <utf8proc.h>

#include "lib/text/text.h"

namespace draxl::table {
namespace {

// One value prepared for output: a width of 0 means print as is, and a missing data value renders
// as blank padding.
struct Cell {
  unsigned width = 0;
  bool wrap = false;
  std::optional<std::string> data;
};

// Clamps a negative width from the text library to 0, so callers can do unsigned arithmetic.
unsigned displayWidth(std::string_view s) { return static_cast<unsigned>(std::max(0, text::DisplayWidth(s))); }

// Length of the escape sequence at s[i], or 0.
size_t escapeLen(std::string_view s, size_t i) {
  // Returns 0 when s[i] is not ESC or ESC is the last byte, so the caller then treats the byte as
  // ordinary text.
  if (s[i] != '\x1b' || i + 1 >= s.size()) return 0;
  size_t j = i + 1;
  // A CSI sequence ends at its first byte in 0x40..0x7E; "\x1b[31m" gives 5. An unterminated one
  // takes the rest of the string.
  if (s[j] == '[') {
    for (++j; j < s.size(); ++j) {
      unsigned char c = static_cast<unsigned char>(s[j]);
      if (c >= 0x40 && c <= 0x7E) return j + 1 - i;
    }
    return s.size() - i;
  }
  // An OSC sequence ends at BEL or at ESC followed by a backslash; an unterminated one takes the
  // rest of the string.
  if (s[j] == ']') {
    for (++j; j < s.size(); ++j) {
      if (s[j] == '\a') return j + 1 - i;
      if (s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\') return j + 2 - i;
    }
    return s.size() - i;
  }
  // Any other escape counts as ESC plus one byte.
  return 2;
}

std::string pad(std::string s, unsigned width) {
  unsigned w = displayWidth(s);
  if (w < width) s.append(width - w, ' ');
  return s;
}

// Returns possibly multi-line text for one cell: blanks of the column width (at least one) when
// there is no data, the raw text when the width is 0, a hard-wrapped block when it is too wide and
// Wrap is set, and otherwise the text right-padded with spaces.
std::string renderCell(const Cell& c) {
  if (!c.data) return std::string(c.width == 0 ? 1 : c.width, ' ');
  const std::string& s = *c.data;
  if (c.width == 0) return s;
  if (c.wrap && displayWidth(s) > c.width) return HardWrap(s, c.width);
  if (s.empty()) return std::string(c.width, ' ');
  return pad(s, c.width);
}

// Always yields at least one element: "" gives {""} and "a\n" gives {"a", ""}.
std::vector<std::string> splitLines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    out.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

struct RowStyle {
  std::string separator;
  const CellFormatter* header = nullptr;
  const CellFormatter* first = nullptr;
};

// Renders each cell once to learn how many lines it needs, then renders line h of every cell again
// at the column width. Lines a shorter cell lacks become blank padding, so later columns stay
// aligned. Formatters run on the padded text. The header formatter styles every cell of its row,
// and the first-column formatter styles only cell 0.
std::string renderRow(const std::vector<Cell>& cells, const RowStyle& st) {
  std::vector<std::vector<std::string>> pieces;
  size_t height = 0;
  for (const auto& c : cells) {
    pieces.push_back(splitLines(renderCell(c)));
    height = std::max(height, pieces.back().size());
  }
  std::string out;
  for (size_t h = 0; h < height; ++h) {
    if (h > 0) out += '\n';
    for (size_t i = 0; i < cells.size(); ++i) {
      Cell piece{cells[i].width, cells[i].wrap, std::nullopt};
      if (h < pieces[i].size()) piece.data = pieces[i][h];
      std::string text = renderCell(piece);
      if (st.header && *st.header) text = (*st.header)(text);
      if (i == 0 && st.first && *st.first) text = (*st.first)(text);
      if (i > 0) out += st.separator;
      out += text;
    }
  }
  return out;
}

}  // namespace

// col counts cells used on the current output line. Escape sequences are copied with no width. A
// byte that is not valid UTF-8 is copied alone and counts as one cell.
std::string HardWrap(const std::string& s, unsigned width) {
  std::string out;
  unsigned col = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (size_t e = escapeLen(s, i)) {
      out.append(s, i, e);
      i += e;
      continue;
    }
    if (s[i] == '\n') {
      out += '\n';
      col = 0;
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    size_t len = n > 0 ? static_cast<size_t>(n) : 1;
    unsigned w = s[i] == '\t' ? 4 : (n > 0 ? displayWidth(std::string_view(s).substr(i, len)) : 1);
    // The col > 0 test lets a character wider than the whole width stand alone instead of
    // producing an empty line. For width 3, "abc de" becomes "abc\nde" because the space that
    // would start the new line is dropped.
    if (col + w > width && col > 0) {
      out += '\n';
      col = 0;
      if (s[i] == ' ') {
        i += len;
        continue;
      }
    }
    out.append(s, i, len);
    col += w;
    i += len;
  }
  return out;
}

void Table::AddRow(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }

std::string Table::String() const {
  if (rows_.empty() || rows_[0].empty()) return "";
  std::string sep(Padding, ' ');
  unsigned columns = static_cast<unsigned>(rows_[0].size());
  // Caps each column at an equal share of the width after padding, for example Width 80, 3
  // columns, Padding 2 gives (80 - 4) / 3 = 25.
  unsigned max_width = (Width - (columns - 1) * Padding) / columns;

  size_t ncols = 0;
  for (const auto& r : rows_) ncols = std::max(ncols, r.size());
  std::vector<unsigned> desired(ncols, 0), assigned(ncols, 0);
  for (const auto& r : rows_) {
    for (size_t c = 0; c < r.size(); ++c) {
      unsigned w = 0;
      for (const auto& l : splitLines(r[c])) w = std::max(w, displayWidth(l));
      desired[c] = std::max(desired[c], w);
      // desired is the widest line in the column, and assigned is that width clipped to the share.
      assigned[c] = std::max(assigned[c], max_width > 0 ? std::min(w, max_width) : w);
    }
  }
  if (Width != 0) {
    unsigned long long used = 0;
    for (unsigned a : assigned) used += a;
    used += static_cast<unsigned long long>(ncols > 0 ? ncols - 1 : 0) * Padding;
    if (used != Width) {
      // If the clipped columns already overflow the width, nothing is gained by clipping, so every
      // column goes back to its desired width. Otherwise the leftover cells go to clipped columns
      // from left to right until they run out.
      bool unlimited = used > Width;
      unsigned long long spare = unlimited ? 0 : Width - used;
      for (size_t c = 0; c < ncols; ++c) {
        if (assigned[c] >= desired[c]) continue;
        unsigned lack = desired[c] - assigned[c];
        if (unlimited) {
          assigned[c] = desired[c];
        } else {
          unsigned give = static_cast<unsigned>(std::min<unsigned long long>(lack, spare));
          assigned[c] += give;
          spare -= give;
        }
      }
    }
  }

  std::string out;
  for (size_t ri = 0; ri < rows_.size(); ++ri) {
    std::vector<Cell> cells;
    for (size_t c = 0; c < rows_[ri].size(); ++c) cells.push_back(Cell{assigned[c], Wrap, rows_[ri][c]});
    // Row 0 gets the header formatter and no first-column styling; every other row gets only the
    // first-column formatter.
    RowStyle st{sep, ri == 0 ? &HeaderFormatter : nullptr, ri == 0 ? nullptr : &FirstColumnFormatter};
    if (ri > 0) out += '\n';
    out += renderRow(cells, st);
  }
  return out;
}

void MarkdownTable::AddRow(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }

std::string MarkdownTable::String() const {
  if (rows_.empty()) return "";
  size_t ncols = 0;
  for (const auto& r : rows_) ncols = std::max(ncols, r.size());
  std::vector<unsigned> widths(ncols, 0);
  for (const auto& r : rows_) {
    for (size_t c = 0; c < r.size(); ++c) {
      for (const auto& l : splitLines(r[c])) widths[c] = std::max(widths[c], displayWidth(l));
    }
  }
  RowStyle st{" | ", nullptr, nullptr};
  std::string out;
  for (size_t ri = 0; ri < rows_.size(); ++ri) {
    std::vector<Cell> cells;
    for (size_t c = 0; c < rows_[ri].size(); ++c) cells.push_back(Cell{widths[c], false, rows_[ri][c]});
    if (ri > 0) out += '\n';
    out += "| " + renderRow(cells, st) + " |";
    // After the header row, writes the separator row with one dash per cell of each column width,
    // for example "| --- | -- |".
    if (ri == 0) {
      out += "\n|";
      for (size_t c = 0; c < ncols; ++c) {
        if (c > 0) out += '|';
        out += ' ' + std::string(widths[c], '-') + ' ';
      }
      out += '|';
    }
  }
  return out;
}

}  // namespace draxl::table
