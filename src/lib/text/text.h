// Text layout for terminals: display width (escape sequences take no
// columns, East Asian wide characters two), word wrapping and indenting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace draxl::text {

// Columns the text occupies on a terminal.
int DisplayWidth(std::string_view s);

// At most `width` columns: a wider text is cut, and ends in "..." when the
// width leaves room for more than the dots. Escape sequences are kept.
std::string Truncate(std::string_view s, int width);

// Greedy word wrap at `width` columns: existing line breaks stay, a line may
// break after a hyphen, spaces before a wrapped word are dropped, a word
// longer than the width overflows. Width 0 leaves the text unchanged.
std::string WordWrap(std::string_view s, int width);

// Puts n spaces before every line that has content (escape sequences are
// not content); empty lines stay empty.
std::string Indent(std::string_view s, int n);

// Left-justified and padded with spaces to `width` columns, then one space.
std::string Rpad(std::string_view s, int width);

// Surrounding white space removed.
std::string TrimSpace(std::string_view s);
// The characters of `cut` removed from both ends.
std::string Trim(std::string_view s, std::string_view cut);

// ASCII letters in upper case.
std::string Upper(std::string s);

// The parts with `sep` between them.
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// The pieces between the separators, empty ones included: "a,,b" gives
// "a", "", "b"; "" gives one empty piece.
std::vector<std::string> Split(std::string_view s, char sep);

// Text from outside (the service, files) made safe for a terminal: control
// characters and escape sequences removed, except line feeds and tabs and,
// when keepColor, colour (SGR) sequences.
std::string StripControls(std::string_view s, bool keepColor = false);

}  // namespace draxl::text
