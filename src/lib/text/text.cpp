/*
 * Measures, cuts, wraps and indents terminal text by walking it byte by byte, skipping escape
 * sequences with EscapeLength and decoding UTF-8 with utf8proc to get each code point's column
 * width. DisplayWidth is the shared measure that Truncate, WordWrap and Rpad rely on, and the
 * layout functions keep escape sequences in place as zero-width text. Bytes that are not valid
 * UTF-8 count as one column each. StripControls parses escape sequences more fully on its own, to
 * drop them rather than measure them. The rest are small string helpers with no shared state.
 */
#include "lib/text/text.h"

#include <utf8proc.h>

#include <algorithm>

namespace draxl::text {
namespace {

// Length of an escape sequence starting at s[i] (which is ESC), or 0.
std::size_t EscapeLength(std::string_view s, std::size_t i) {
  // A lone ESC at the very end of the text counts as a one-byte sequence.
  if (i + 1 >= s.size()) return 1;
  // A CSI sequence runs through parameters to a final byte in 0x40 to 0x7e and includes it, so
  // "\x1b[31m" gives 5; with no final byte the rest of the text is taken.
  if (s[i + 1] == '[') {
    std::size_t j = i + 2;
    while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
    return (j < s.size() ? j + 1 : j) - i;
  }
  if (s[i + 1] == ']') {  // OSC, ended by BEL or ESC backslash
    std::size_t j = i + 2;
    while (j < s.size()) {
      if (s[j] == '\a') return j + 1 - i;
      if (s[j] == 0x1b && j + 1 < s.size() && s[j + 1] == '\\') return j + 2 - i;
      ++j;
    }
    // An unterminated OSC swallows the rest of the text.
    return j - i;
  }
  // Any other ESC is paired with the single byte after it.
  return 2;
}

// Only the space character separates words in WordWrap; tabs are treated as word characters.
bool IsSpace(char c) { return c == ' '; }

}  // namespace

int DisplayWidth(std::string_view s) {
  int w = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == 0x1b) {
      i += EscapeLength(s, i);
      continue;
    }
    utf8proc_int32_t cp;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    // A byte that does not decode counts as one column and is stepped over alone, so malformed
    // input still advances.
    if (n <= 0) {
      ++w;
      ++i;
      continue;
    }
    int cw = utf8proc_charwidth(cp);
    // Combining marks and other code points of zero or negative width add no columns.
    if (cw > 0) w += cw;
    i += static_cast<std::size_t>(n);
  }
  return w;
}

std::string Truncate(std::string_view s, int width) {
  if (DisplayWidth(s) <= width) return std::string(s);
  // Example: width 10 on a 15-column text gives room 7, and 7 columns plus "..." make 10; at width
  // 3 or less no dots are added, room is the width itself, and negative widths act as 0.
  int room = width > 3 ? width - 3 : std::max(width, 0);
  std::string out;
  int w = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == 0x1b) {
      auto n = EscapeLength(s, i);
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    utf8proc_int32_t cp;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    std::size_t len = n <= 0 ? 1 : static_cast<std::size_t>(n);
    int cw = n <= 0 ? 1 : std::max(utf8proc_charwidth(cp), 0);
    // A wide character that would cross the limit is dropped whole, so the result can be one
    // column short of room.
    if (w + cw > room) break;
    out.append(s.substr(i, len));
    w += cw;
    i += len;
  }
  // Sequences after the cut (a colour's reset) still apply.
  for (; i < s.size(); ++i)
    if (s[i] == 0x1b) {
      auto n = EscapeLength(s, i);
      out.append(s.substr(i, n));
      // The step is n - 1 because the for loop adds the last one.
      i += n - 1;
    }
  return width > 3 ? out + "..." : out;
}

std::string WordWrap(std::string_view s, int width) {
  // Any width of zero or less returns the text unchanged.
  if (width <= 0) return std::string(s);
  std::string out;
  std::string line;   // current line
  int line_w = 0;
  std::string spaces; // pending spaces
  std::string word;   // pending word
  bool word_visible = false;    // the pending word has a character besides escapes
  bool leading_hyphen = false;  // and its first one is a hyphen

  // Moves the pending spaces and word onto the line, first ending the line when they would not
  // fit; the spaces are dropped at such a wrap. A word wider than the width on an empty line is
  // placed anyway and overflows.
  auto flush_word = [&]() {
    if (word.empty()) return;
    int ww = DisplayWidth(word);
    int sw = static_cast<int>(spaces.size());
    if (line_w > 0 && line_w + sw + ww > width) {
      out += line;
      out += '\n';
      line.clear();
      line_w = 0;
      spaces.clear();
      sw = 0;
    }
    line += spaces;
    line += word;
    line_w += sw + ww;
    spaces.clear();
    word.clear();
  };
  // A word ends at white space and at line breaks, not at a hyphen break.
  auto end_word = [&]() {
    flush_word();
    word_visible = false;
    leading_hyphen = false;
  };

  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == 0x1b) {
      // Escape sequences join the pending word but add no width, since DisplayWidth skips them.
      auto n = EscapeLength(s, i);
      word.append(s.substr(i, n));
      i += n;
      continue;
    }
    // An input line break ends the line and discards any spaces pending before it.
    if (c == '\n') {
      end_word();
      out += line;
      out += '\n';
      line.clear();
      line_w = 0;
      spaces.clear();
      ++i;
      continue;
    }
    if (IsSpace(c)) {
      end_word();
      spaces += c;
      ++i;
      continue;
    }
    // A flag name ("--page-size", "-\-markdown" otherwise) is one word:
    // only a hyphen inside a word that does not start with one is a break.
    if (c == '-' && !word_visible) leading_hyphen = true;
    word += c;
    word_visible = true;
    ++i;
    // Example: "well-known" flushes "well-" so a wrap can fall after the hyphen, while
    // "--page-size" has leading_hyphen set and stays one word.
    if (c == '-' && !leading_hyphen) flush_word();
  }
  flush_word();
  out += line;
  // Spaces at the end of the text are kept.
  out += spaces;
  return out;
}

std::string Indent(std::string_view s, int n) {
  std::string pad(static_cast<std::size_t>(n), ' ');
  std::string out;
  std::size_t start = 0;
  // The <= lets text ending in a newline produce a final empty line, which gets no padding; empty
  // input gives empty output.
  while (start <= s.size()) {
    auto nl = s.find('\n', start);
    std::string_view line = s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // A line of escape sequences only has no content.
    bool content = false;
    for (std::size_t i = 0; i < line.size();) {
      if (line[i] == 0x1b) {
        i += EscapeLength(line, i);
        continue;
      }
      content = true;
      break;
    }
    if (content) out += pad;
    out += line;
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

std::string Rpad(std::string_view s, int width) {
  std::string out(s);
  int w = DisplayWidth(s);
  // Text already at or over the width gets no padding and is not cut, only the trailing space is
  // added.
  if (w < width) out.append(static_cast<std::size_t>(width - w), ' ');
  return out + " ";
}

std::string TrimSpace(std::string_view s) { return Trim(s, " \t\r\n\v\f"); }

std::string Trim(std::string_view s, std::string_view cut) {
  auto b = s.find_first_not_of(cut);
  // A text made only of characters in cut becomes empty.
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(cut);
  return std::string(s.substr(b, e - b + 1));
}

std::string Upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  for (;;) {
    auto i = s.find(sep);
    // An npos length takes the rest, so the piece after the last separator is always added.
    out.emplace_back(s.substr(0, i));
    if (i == std::string_view::npos) return out;
    s.remove_prefix(i + 1);
  }
}

std::string StripControls(std::string_view s, bool keepColor) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == 0x1b) {
      if (i + 1 < s.size() && s[i + 1] == '[') {
        // A control sequence: parameters, intermediates, one final byte.
        std::size_t j = i + 2;
        while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x30 && static_cast<unsigned char>(s[j]) <= 0x3f) ++j;
        std::size_t paramsEnd = j;
        while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x20 && static_cast<unsigned char>(s[j]) <= 0x2f) ++j;
        if (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x40 && static_cast<unsigned char>(s[j]) <= 0x7e) {
          std::string_view params = s.substr(i + 2, paramsEnd - i - 2);
          // With keepColor only plain SGR survives: final byte 'm', no intermediates, parameters
          // of digits and semicolons only; "\x1b[1;31m" is kept while "\x1b[?25l" is dropped.
          bool sgr = s[j] == 'm' && paramsEnd == j &&
                     params.find_first_not_of("0123456789;") == std::string_view::npos;
          if (keepColor && sgr) out.append(s.substr(i, j + 1 - i));
          i = j + 1;
        } else {
          // Without a valid final byte the scanned bytes are dropped and the byte that stopped the
          // scan is handled as ordinary input next.
          i = j;
        }
        continue;
      }
      if (i + 1 < s.size() && (s[i + 1] == ']' || s[i + 1] == 'P' || s[i + 1] == '_' || s[i + 1] == '^')) {
        // A string sequence (window title, hyperlink, ...) up to BEL or ST.
        std::size_t j = i + 2;
        while (j < s.size() && s[j] != '\a' && !(s[j] == 0x1b && j + 1 < s.size() && s[j + 1] == '\\')) ++j;
        // An unterminated string sequence drops the rest of the text; BEL ends it after one byte,
        // ESC backslash after two.
        i = j >= s.size() ? j : (s[j] == '\a' ? j + 1 : j + 2);
        continue;
      }
      // Any other ESC is dropped together with the byte after it, or alone when it is last.
      i += i + 1 < s.size() ? 2 : 1;
      continue;
    }
    if (c == '\n' || c == '\t') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Other C0 controls, carriage return included, and DEL are dropped.
    if (c < 0x20 || c == 0x7f) {
      ++i;
      continue;
    }
    // C1 controls, encoded in UTF-8 as C2 80 to C2 9F.
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
    ++i;
  }
  return out;
}

}  // namespace draxl::text
