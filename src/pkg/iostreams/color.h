// The palette, icons and labels, and styled strings that render as SGR
// escape sequences, plain text or Markdown.
#pragma once

#include <string>
#include <vector>

namespace draxl::iostreams {

// Ordered from richest to none; Ascii makes Parse return the empty colour and String::str return
// plain text.
enum class Profile : int { TrueColor = 0, ANSI256 = 1, ANSI = 2, Ascii = 3 };

class Color {
 public:
  Color() = default;
  // Converts a colour text ("#RRGGBB" or a palette number) for a profile.
  static Color Parse(std::string_view text, Profile p);
  // SGR parameter texts; empty for the empty colour.
  std::string Foreground() const;
  std::string Background() const;
  bool Empty() const { return kind_ == Kind::None; }

 private:
  // Selects which fields are meaningful: r_, g_, b_ for RGB; index_ for the others (0–255 for
  // Palette, 0–15 for Basic). None renders as empty text.
  enum class Kind { None, RGB, Palette, Basic };
  Kind kind_ = Kind::None;
  int r_ = 0, g_ = 0, b_ = 0, index_ = 0;
  // Builds the parameter text from base 30 or 40.
  std::string sgr(int base) const;
};

// The values travel as ints through String::With, so they must match the numbers passed there.
enum class Emphasis : int { Bold = 0, Italic = 1, Underline = 2, CrossOut = 3, Code = 4, CodeBlock = 5 };

// Immutable styled text: each styling method returns a new copy carrying one more parameter or
// emphasis, and str() renders it.
class String {
 public:
  String(Profile p, bool md, std::string text) : profile_(p), md_(md), raw_(std::move(text)) {}

  String Color(const iostreams::Color& c) const;
  String Background(const iostreams::Color& c) const;
  String Bold() const;
  String Faint() const;
  String Italic() const;
  String Underline() const;
  String Blink() const;
  String CrossOut() const;
  String Code() const;
  String CodeBlock(std::string extension) const;

  std::string str() const;
  // The text without any styling, whatever the mode.
  const std::string& Raw() const { return raw_; }

 private:
  String With(std::string param, int emphasis) const;
  Profile profile_;
  bool md_;
  std::string raw_;
  // SGR parameters in the order applied; With never stores an empty one.
  std::vector<std::string> params_;
  std::vector<Emphasis> emphases_;
  // Language tag written after the opening fence; the last CodeBlock call wins.
  std::string code_block_ext_;
};

// Colours are parsed afresh on each call, so they follow the profile given at construction.
class ColorScheme {
 public:
  explicit ColorScheme(Profile p, bool md = false) : profile_(p), md_(md) {}

  Profile GetProfile() const { return profile_; }
  bool Markdown() const { return md_; }
  void SetMarkdown(bool md) { md_ = md; }

  // White and Black are palette numbers, so they stay basic colours under every profile except
  // Ascii. The hex colours below are mapped per profile.
  iostreams::Color White() const { return RGB("7"); }
  iostreams::Color Black() const { return RGB("0"); }
  iostreams::Color Red() const { return RGB("#E52228"); }
  iostreams::Color Green() const { return RGB("#008A22"); }
  iostreams::Color Orange() const { return RGB("#BB5A00"); }
  iostreams::Color Yellow() const { return RGB("#FFD814"); }
  iostreams::Color Gray() const { return RGB("#C2C5CB"); }
  iostreams::Color LightGreen() const { return RGB("#73DACA"); }
  iostreams::Color Purple() const { return RGB("#7B5AF0"); }
  iostreams::Color RGB(std::string_view text) const { return iostreams::Color::Parse(text, profile_); }

  iostreams::String MakeString(std::string text) const { return iostreams::String(profile_, md_, std::move(text)); }

  // Icons and labels are built in the scheme's own profile and Markdown mode.
  iostreams::String SuccessIcon() const { return MakeString("✓").Color(Green()); }
  iostreams::String FailureIcon() const { return MakeString("X").Color(Red()); }
  iostreams::String WarningLabel() const { return MakeString("WARNING:").Color(Orange()); }
  iostreams::String DryRunLabel() const { return MakeString("DRY RUN:").Color(Green()); }
  iostreams::String ErrorLabel() const { return MakeString("ERROR:").Color(Red()); }

 private:
  Profile profile_;
  bool md_;
};

}  // namespace draxl::iostreams
