/*
 * Parses colour text into a Color fitted to a terminal profile, turns a Color into SGR parameter
 * text, and renders styled Strings. Parse accepts "#RRGGBB" or a palette number 0–255. It lowers
 * the result to what the profile can show by a nearest-match search over the 256-entry palette
 * that PaletteRGB computes. A String keeps a list of SGR parameters and a list of Markdown
 * emphases; str() uses only the first in terminal mode and only the second in Markdown mode.
 */
#include "pkg/iostreams/color.h"

#include <charconv>
#include <climits>

namespace draxl::iostreams {
namespace {

// RGB values for palette indexes 0–15; PaletteRGB reads them, and Nearest searches them when only
// basic colours are allowed.
constexpr int kBasic[16][3] = {
    {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},   {0, 0, 128},   {128, 0, 128},
    {0, 128, 128},   {192, 192, 192}, {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

// Indexes 16–231 form a 6×6×6 cube: for 196, c = 180, so r = steps[5] = 255, g = steps[0], b =
// steps[0]. Indexes 232–255 are greys from 8 to 238 in steps of 10. Expects i in 0–255.
void PaletteRGB(int i, int& r, int& g, int& b) {
  if (i < 16) {
    r = kBasic[i][0], g = kBasic[i][1], b = kBasic[i][2];
  } else if (i < 232) {
    static constexpr int steps[6] = {0, 95, 135, 175, 215, 255};
    int c = i - 16;
    r = steps[c / 36], g = steps[(c / 6) % 6], b = steps[c % 6];
  } else {
    r = g = b = 8 + (i - 232) * 10;
  }
}

// Squared Euclidean distance; no square root is taken because only the order of distances matters.
int Dist(int r1, int g1, int b1, int r2, int g2, int b2) {
  return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
}

// Searches [from, to); on ties the lowest index wins, since only a strictly smaller distance
// replaces best.
int Nearest(int r, int g, int b, int from, int to) {
  int best = from, bd = INT_MAX;
  for (int i = from; i < to; ++i) {
    int pr, pg, pb;
    PaletteRGB(i, pr, pg, pb);
    int d = Dist(r, g, b, pr, pg, pb);
    if (d < bd) bd = d, best = i;
  }
  return best;
}

}  // namespace

Color Color::Parse(std::string_view text, Profile p) {
  Color c;
  // The Ascii profile and empty text both give the empty colour, which renders as nothing.
  if (p == Profile::Ascii || text.empty()) return c;
  if (text[0] == '#') {
    // Exactly six hex digits are required; "#FFF" or "#FFFFFFF" give the empty colour.
    if (text.size() != 7) return c;
    unsigned v = 0;
    auto [ptr, ec] = std::from_chars(text.data() + 1, text.data() + 7, v, 16);
    if (ec != std::errc() || ptr != text.data() + 7) return c;
    // "#E52228" gives v = 0xE52228, so r = 229, g = 34, b = 40.
    int r = (v >> 16) & 0xff, g = (v >> 8) & 0xff, b = v & 0xff;
    if (p == Profile::TrueColor) {
      c.kind_ = Kind::RGB, c.r_ = r, c.g_ = g, c.b_ = b;
    } else if (p == Profile::ANSI256) {
      // Only 16–255 are searched, so a hex colour never maps onto the basic colours under ANSI256.
      c.kind_ = Kind::Palette, c.index_ = Nearest(r, g, b, 16, 256);
    } else {
      c.kind_ = Kind::Basic, c.index_ = Nearest(r, g, b, 0, 16);
    }
    return c;
  }
  int n = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars must consume the whole text, so "12 " or "0x10" fail; negative numbers parse but
  // are rejected here.
  if (ec != std::errc() || ptr != text.data() + text.size() || n < 0 || n > 255) return c;
  // Indexes 0–15 stay basic under every profile but Ascii.
  if (n < 16) {
    c.kind_ = Kind::Basic, c.index_ = n;
  } else if (p == Profile::ANSI) {
    int r, g, b;
    PaletteRGB(n, r, g, b);
    c.kind_ = Kind::Basic, c.index_ = Nearest(r, g, b, 0, 16);
  } else {
    c.kind_ = Kind::Palette, c.index_ = n;
  }
  return c;
}

// `base` is 30 for the foreground and 40 for the background.
std::string Color::sgr(int base) const {
  switch (kind_) {
    case Kind::None: return "";
    case Kind::RGB:
      // Gives "38;2;r;g;b" for the foreground and "48;2;r;g;b" for the background.
      return std::to_string(base + 8) + ";2;" + std::to_string(r_) + ";" + std::to_string(g_) + ";" +
             std::to_string(b_);
    case Kind::Palette: return std::to_string(base + 8) + ";5;" + std::to_string(index_);
    // Indexes 0–7 give base+index and 8–15 the bright range: index 9 in the foreground is 30 + 60
    // + 1 = 91.
    case Kind::Basic: return std::to_string(index_ < 8 ? base + index_ : base + 60 + index_ - 8);
  }
  return "";
}

std::string Color::Foreground() const { return sgr(30); }
std::string Color::Background() const { return sgr(40); }

// Works on a copy, so chained calls never change the receiver. An empty param or a negative
// emphasis records nothing, which is why Faint and Blink have no Markdown form and Code and
// CodeBlock have no SGR form.
String String::With(std::string param, int emphasis) const {
  String s = *this;
  if (!param.empty()) s.params_.push_back(std::move(param));
  if (emphasis >= 0) s.emphases_.push_back(static_cast<Emphasis>(emphasis));
  return s;
}

String String::Color(const iostreams::Color& c) const { return With(c.Foreground(), -1); }
String String::Background(const iostreams::Color& c) const { return With(c.Background(), -1); }
String String::Bold() const { return With("1", 0); }
String String::Faint() const { return With("2", -1); }
String String::Italic() const { return With("3", 1); }
String String::Underline() const { return With("4", 2); }
String String::Blink() const { return With("5", -1); }
String String::CrossOut() const { return With("9", 3); }
String String::Code() const { return With("", 4); }
String String::CodeBlock(std::string ext) const {
  String s = With("", 5);
  s.code_block_ext_ = std::move(ext);
  return s;
}

std::string String::str() const {
  if (md_) {
    std::string t = raw_;
    // Emphases wrap in the order applied, so the first is innermost: Bold then Italic gives
    // "_**t**_". Colours and other SGR params are dropped in Markdown.
    for (auto e : emphases_) {
      switch (e) {
        case Emphasis::Bold: t = "**" + t + "**"; break;
        case Emphasis::Italic: t = "_" + t + "_"; break;
        case Emphasis::Underline: t = "<u>" + t + "</u>"; break;
        case Emphasis::CrossOut: t = "~~" + t + "~~"; break;
        case Emphasis::Code: t = "`" + t + "`"; break;
        case Emphasis::CodeBlock: t = "```" + code_block_ext_ + "\n" + t + "\n```"; break;
      }
    }
    return t;
  }
  if (profile_ == Profile::Ascii || params_.empty()) return raw_;
  std::string seq;
  for (std::size_t i = 0; i < params_.size(); ++i) seq += (i ? ";" : "") + params_[i];
  if (seq.empty()) return raw_;
  // Emits one SGR sequence joining all params, e.g. "\x1b[1;31m", then a full reset that also
  // clears any styling set before this string.
  return "\x1b[" + seq + "m" + raw_ + "\x1b[0m";
}

}  // namespace draxl::iostreams
