// Elastic tab stops: tab-terminated cells of consecutive lines form a
// column block, and every cell of a block is padded to the block's widest
// cell. Text after a line's last tab is not aligned.
#pragma once

#include <string>
#include <string_view>

namespace draxl::tabwriter {

struct Options {
  int min_width = 0;  // smallest cell width, padding included
  int padding = 1;    // added to the widest cell of a block
  char pad_char = ' ';
};

// Aligns the whole text. Widths are terminal cells (escape sequences take
// none, East Asian wide characters two).
std::string Align(std::string_view text, Options o = {});

}  // namespace draxl::tabwriter
