// Text tables: Table fits itself to a total width, hard-wraps long cells
// and lets the caller style the header row and the first column;
// MarkdownTable writes a pipe table. Widths are terminal cells.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace draxl::table {

using CellFormatter = std::function<std::string(const std::string&)>;

class Table {
 public:
  unsigned Width = 0;     // total width to fit; 0 for none
  bool Wrap = false;      // hard-wrap cells wider than their column
  unsigned Padding = 0;   // spaces between columns
  CellFormatter HeaderFormatter;
  CellFormatter FirstColumnFormatter;

  // One value per column; the first row added is the header.
  void AddRow(std::vector<std::string> cells);

  // The rendered lines joined by line feeds, without a final one; empty
  // when there are no rows or the header has no cells.
  std::string String() const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

class MarkdownTable {
 public:
  void AddRow(std::vector<std::string> cells);
  std::string String() const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

// Hard-wraps text at width cells: breaks inside words, keeps line feeds,
// counts a tab as four cells, lets escape sequences through without width
// and drops a space that would begin a continuation line.
std::string HardWrap(const std::string& text, unsigned width);

}  // namespace draxl::table
