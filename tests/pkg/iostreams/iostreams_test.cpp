/*
 * Checks the stream layer. ColorScheme renders styled strings either as SGR escape sequences
 * suited to its profile or as Markdown. Testing is an in-memory stream set whose quiet mode,
 * prompts and secret reading draw on its Input buffer and write to Error. LoudWrap lets
 * unessential output through despite quiet. System chooses colour from environment variables,
 * which the Env helper sets for each case and restores afterwards.
 */
#include "pkg/iostreams/iostreams.h"

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

namespace draxl::iostreams {
namespace {

// A colour made by the Ascii scheme, or an invalid hex string, adds nothing even on a TrueColor
// string. A bare number is read as a palette index. Hex colours become index 196 under 256 colours
// and code 91 under 16 colours. Attributes from several calls merge into one sequence in call
// order. Code adds nothing outside Markdown.
TEST(String, Rendering) {
  ColorScheme none(Profile::Ascii), tc(Profile::TrueColor), c256(Profile::ANSI256), c16(Profile::ANSI);
  EXPECT_EQ(none.ErrorLabel().str(), "ERROR:");
  EXPECT_EQ(tc.SuccessIcon().str(), "\x1b[38;2;0;138;34m\xe2\x9c\x93\x1b[0m");
  EXPECT_EQ(tc.MakeString("x").Bold().Underline().str(), "\x1b[1;4mx\x1b[0m");
  EXPECT_EQ(tc.MakeString("x").str(), "x");
  EXPECT_EQ(tc.MakeString("x").Color(none.Red()).str(), "x");
  EXPECT_EQ(tc.MakeString("x").Color(tc.RGB("#zzzzzz")).str(), "x");
  EXPECT_EQ(tc.MakeString("x").Color(tc.White()).Background(tc.RGB("9")).str(), "\x1b[37;101mx\x1b[0m");
  EXPECT_EQ(c256.MakeString("x").Color(c256.RGB("#FF0000")).str(), "\x1b[38;5;196mx\x1b[0m");
  EXPECT_EQ(c256.MakeString("x").Color(c256.RGB("200")).str(), "\x1b[38;5;200mx\x1b[0m");
  EXPECT_EQ(c16.MakeString("x").Color(c16.RGB("#FF0000")).str(), "\x1b[91mx\x1b[0m");
  EXPECT_EQ(c16.MakeString("x").Color(c16.RGB("#000080")).Background(c16.RGB("#000080")).str(), "\x1b[34;44mx\x1b[0m");
  EXPECT_EQ(tc.MakeString("x").Code().str(), "x");
  EXPECT_EQ(tc.MakeString("x").Faint().Blink().Italic().CrossOut().str(), "\x1b[2;5;3;9mx\x1b[0m");
}

// Markdown styles wrap in call order, the first applied being innermost. Colour, faint and blink
// are dropped.
TEST(String, Markdown) {
  ColorScheme md(Profile::TrueColor, true);
  EXPECT_EQ(md.MakeString("x").Bold().Underline().str(), "<u>**x**</u>");
  EXPECT_EQ(md.MakeString("x").Italic().CrossOut().Code().str(), "`~~_x_~~`");
  EXPECT_EQ(md.MakeString("a\nb").CodeBlock("sh").str(), "```sh\na\nb\n```");
  EXPECT_EQ(md.MakeString("x").Color(md.Red()).Faint().Blink().str(), "x");
}

// Quiet drops ErrUnessential output but not Err output, so "b" is lost and Error holds "ac".
// Prompts are refused when quiet, even with terminals, and also when there is no terminal, as with
// u.
TEST(Testing, QuietAndPrompts) {
  Testing t;
  ASSERT_TRUE(t.ErrUnessential().Write("a").has_value());
  t.SetQuiet(true);
  ASSERT_TRUE(t.ErrUnessential().Write("b").has_value());
  ASSERT_TRUE(t.Err().Write("c").has_value());
  EXPECT_EQ(t.Error.String(), "ac");
  EXPECT_FALSE(t.ColorEnabled());
  EXPECT_EQ(t.TerminalWidth(), 80);

  // Quiet or no terminal: no prompts.
  t.InputTTY = t.ErrorTTY = true;
  EXPECT_TRUE(t.PromptConfirm("Go").error().Is(ErrPromptingDisabled));
  Testing u;
  EXPECT_TRUE(u.ReadSecret("").error().Is(ErrPromptingDisabled));
}

// The prompt text goes to Error with " (y/n)? " added. One byte is read: "y" and "n" answer, any
// other byte gives an error naming its code (120 for "x"), and empty input gives EOF.
TEST(Testing, PromptConfirmBytes) {
  struct Case {
    std::string input;
    std::optional<bool> want;
    std::string error;
  };
  const Case cases[] = {{"y", true, ""}, {"n", false, ""}, {"x", std::nullopt, "invalid character: 120"},
                        {"", std::nullopt, "EOF"}};
  for (const auto& c : cases) {
    Testing t;
    t.InputTTY = t.ErrorTTY = true;
    (void)t.Input.Write(c.input);
    auto r = t.PromptConfirm("Delete");
    EXPECT_EQ(t.Error.String(), "Delete (y/n)? ");
    if (c.want) {
      ASSERT_TRUE(r.has_value()) << c.input;
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r.has_value()) << c.input;
      EXPECT_EQ(r.error().Text(), c.error);
    }
  }
}

// A backspace removes the previous character, and reading stops at the newline. At end of input
// the bytes read so far are returned, and a further read with nothing left fails.
TEST(Testing, ReadSecretBackspace) {
  Testing t;
  t.InputTTY = t.ErrorTTY = true;
  (void)t.Input.Write(std::string("ab\bc\nrest"));
  EXPECT_EQ(*t.ReadSecret(""), "ac");
  Testing e;
  e.InputTTY = e.ErrorTTY = true;
  (void)e.Input.Write("xy");
  EXPECT_EQ(*e.ReadSecret(""), "xy");
  EXPECT_FALSE(e.ReadSecret("").has_value());
}

TEST(Testing, ForcedProfileAndLoudWrap) {
  auto t = std::make_shared<Testing>();
  // A forced profile replaces whatever the streams would detect.
  t->ForcedColorProfile(Profile::TrueColor);
  EXPECT_EQ(t->GetColorScheme().GetProfile(), Profile::TrueColor);
  t->SetQuiet(true);
  auto loud = LoudWrap(t);
  ASSERT_TRUE(loud->Err().Write("x").has_value());
  ASSERT_TRUE(loud->ErrUnessential().Write("y").has_value());
  EXPECT_EQ(t->Error.String(), "x");
}

// Sets environment variables for one scope and puts the old values back.
class Env {
 public:
  // All six colour variables are cleared first so the surrounding environment cannot leak into a
  // case. The destructor puts back each saved value or unsets the variable.
  explicit Env(std::map<std::string, std::string> vars) {
    for (const char* k : {"NO_COLOR", "CLICOLOR", "CLICOLOR_FORCE", "CI", "COLORTERM", "TERM"}) {
      const char* old = std::getenv(k);
      saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
      unsetenv(k);
    }
    for (auto& [k, v] : vars) setenv(k.c_str(), v.c_str(), 1);
  }
  ~Env() {
    for (auto& [k, v] : saved_) {
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Standard output of a test is never a terminal: colour only when forced.
TEST(System, ColourWithoutATerminal) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool enabled;
    Profile profile;
  };
  // Enabled and profile are independent, so "plain" is enabled yet Ascii. A non-zero
  // CLICOLOR_FORCE gives ANSI even in CI, "0" does not force, NO_COLOR beats forcing, and
  // CLICOLOR=0 disables colour unless forced.
  const Case cases[] = {
      {"plain", {}, true, Profile::Ascii},
      {"force", {{"CLICOLOR_FORCE", "1"}}, true, Profile::ANSI},
      {"force_zero", {{"CLICOLOR_FORCE", "0"}}, true, Profile::Ascii},
      {"force_in_ci", {{"CLICOLOR_FORCE", "1"}, {"CI", "true"}}, true, Profile::ANSI},
      {"no_color_beats_force", {{"NO_COLOR", "1"}, {"CLICOLOR_FORCE", "1"}}, false, Profile::Ascii},
      {"clicolor_0", {{"CLICOLOR", "0"}}, false, Profile::Ascii},
      {"clicolor_0_forced", {{"CLICOLOR", "0"}, {"CLICOLOR_FORCE", "1"}}, true, Profile::ANSI},
  };
  for (const auto& c : cases) {
    Env env(c.env);
    auto io = System(context::Context::Background());
    ASSERT_TRUE(io.has_value());
    // The skip comes after System is built, so System must succeed even on a terminal.
    if (isatty(1)) GTEST_SKIP() << "standard output is a terminal";
    EXPECT_EQ((*io)->ColorEnabled(), c.enabled) << c.name;
    EXPECT_EQ((*io)->GetColorScheme().GetProfile(), c.profile) << c.name;
    EXPECT_EQ((*io)->TerminalWidth(), 80);
    (*io)->ForceNoColor();
    EXPECT_FALSE((*io)->ColorEnabled());
    EXPECT_EQ((*io)->GetColorScheme().GetProfile(), Profile::Ascii) << c.name;
  }
}

}  // namespace
}  // namespace draxl::iostreams
