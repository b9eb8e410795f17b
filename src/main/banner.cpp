/*
 * Draws the start banner and the notice of a newer release or alerts. Logo splits each drawing row
 * into UTF-8 characters and wraps every one in a 24-bit foreground escape whose colour comes from
 * gradient, building the string once. showBanner prints that logo, indented, only when colour is
 * enabled and output is a terminal; otherwise it prints just the version. It then prints the start
 * hints and calls checkForNewVersion, which prints what pingwell::TakeResult returns, passing the
 * remote text through plainText.
 */
#include "main/banner.h"

#include <array>
#include <cmath>

#include "lib/strfmt/strfmt.h"
#include "pkg/pingwell/pingwell.h"
#include "pkg/version/version.h"

namespace draxl::main {
namespace {

using strfmt::Sprintf;

constexpr const char* kDrawing[] = {
    " ██████╗   ██████╗    █████╗   ██╗  ██╗  ██╗     ",
    " ██╔══██╗  ██╔══██╗  ██╔══██╗  ╚██╗██╔╝  ██║     ",
    " ██║  ██║  ██████╔╝  ███████║   ╚███╔╝   ██║     ",
    " ██║  ██║  ██╔══██╗  ██╔══██║   ██╔██╗   ██║     ",
    " ██████╔╝  ██║  ██║  ██║  ██║  ██╔╝ ██╗  ███████╗",
    " ╚═════╝   ╚═╝  ╚═╝  ╚═╝  ╚═╝  ╚═╝  ╚═╝  ╚══════╝",
};
constexpr int kWidth = 49;
constexpr int kRows = 6;

struct RGB {
  double r, g, b;
};

// Magenta at the top left, blue in the middle, teal at the bottom right.
RGB gradient(double t) {
  constexpr RGB from{182, 1, 200}, mid{46, 84, 232}, to{1, 197, 185};
  auto mix = [](RGB a, RGB b, double u) {
    return RGB{a.r + (b.r - a.r) * u, a.g + (b.g - a.g) * u, a.b + (b.b - a.b) * u};
  };
  // t runs from 0 to 1 in two halves, and each half is rescaled to 0–1: t = 0.45 gives mix(from,
  // mid, 0.9), and t = 0.75 gives mix(mid, to, 0.5).
  return t < 0.5 ? mix(from, mid, t * 2) : mix(mid, to, (t - 0.5) * 2);
}

// One UTF-8 character at a time.
std::vector<std::string> characters(std::string_view s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
    // otherwise four. substr clips a sequence cut short at the end of the string.
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    out.emplace_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// Control characters (C0, DEL, C1) would let a remote message move the
// cursor or change colours; they are dropped.
std::string plainText(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) continue;
    // U+0080–U+009F are encoded as 0xC2 followed by 0x80–0x9F, so both bytes are skipped. A lone
    // 0xC2 at the very end is kept.
    if (c == 0xC2 && i + 1 < s.size()) {
      auto d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9f) {
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

const std::string& Logo() {
  // Built on the first call and reused afterwards; the static is initialised only once, even with
  // concurrent callers.
  static const std::string logo = [] {
    std::string out;
    for (int row = 0; row < kRows; ++row) {
      auto chars = characters(kDrawing[row]);
      for (int col = 0; col < static_cast<int>(chars.size()); ++col) {
        // t averages the column and row fractions, so the colour runs diagonally. Row 0 column 0
        // gives 0, and row 5 column 48 gives 1. Row 2 column 24 gives (24/48 + 2/5) / 2 = (0.5 +
        // 0.4) / 2 = 0.45.
        RGB c = gradient((static_cast<double>(col) / (kWidth - 1) + static_cast<double>(row) / (kRows - 1)) / 2);
        out += Sprintf("\x1b[38;2;%d;%d;%dm%s\x1b[39m", static_cast<int>(std::lround(c.r)),
                       static_cast<int>(std::lround(c.g)), static_cast<int>(std::lround(c.b)), chars[col]);
      }
      out += "\n";
    }
    return out;
  }();
  return logo;
}

void showBanner(iostreams::IOStreams& io) {
  auto cs = io.GetColorScheme();
  if (io.ColorEnabled() && io.IsOutputTTY()) {
    std::string logo = Logo();
    std::string indented = "  ";
    // A two-space indent follows every newline, so the one after the last row also indents the
    // version line written next.
    for (char c : logo) {
      indented += c;
      if (c == '\n') indented += "  ";
    }
    (void)io.ErrUnessential().Write(indented);
    (void)io.ErrUnessential().Write(cs.MakeString(version::Version()).Color(cs.RGB("#7B5AF0")).Bold().str() + "\n\n");
  } else {
    (void)io.ErrUnessential().Write(version::Version() + "\n");
  }
  auto code = [&](const std::string& s) { return cs.MakeString(s).Bold().str(); };
  (void)io.Err().Write(Sprintf(
      "Get started by running %s\n"
      "to authenticate with your user account or run %s for usage\n"
      "information. Release notes for this version are available at\n"
      "%s\n\n",
      code("draxl auth login"), code("draxl --help"),
      code("https://github.com/zarnvorlent/draxl/releases/tag/" + version::Version())));
  checkForNewVersion(io);
}

void checkForNewVersion(iostreams::IOStreams& io) {
  auto r = pingwell::TakeResult();
  if (!r) return;
  auto cs = io.GetColorScheme();
  auto& w = io.ErrUnessential();
  if (r->Outdated) {
    std::string text = Sprintf("A new version of %s is available: %s", "draxl", "v" + plainText(r->CurrentVersion));
    (void)w.Write(cs.MakeString(text).Color(cs.RGB("#7B5AF0")).Bold().str() + "\n");
  }
  if (!r->Alerts.empty()) {
    // The service's messages are inserted as plain text, never as template source.
    std::string out = Sprintf("\n%s %s\n", cs.WarningLabel().str(), "There are alerts regarding your current version.");
    for (const auto& a : r->Alerts) out += " - " + plainText(a.Message) + "\n";
    (void)w.Write(out);
  }
}

}  // namespace draxl::main
