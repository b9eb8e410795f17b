#include "pkg/heredoc/heredoc.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace draxl::heredoc {
namespace {

// The Ascii default means no escape sequences appear, so expected strings are plain.
std::shared_ptr<iostreams::Testing> Streams(iostreams::Profile p = iostreams::Profile::Ascii) {
  auto io = std::make_shared<iostreams::Testing>();
  io->ForcedColorProfile(p);
  return io;
}

// Streams that are a Markdown sink.
class MarkdownStreams final : public iostreams::IsMarkdownOutput {
 public:
  bool CanPrompt() override { return false; }
  bool ColorEnabled() override { return false; }
  iostreams::ColorScheme GetColorScheme() override { return iostreams::ColorScheme(iostreams::Profile::Ascii, true); }
  ioutil::Writer& Err() override { return buf_; }
  ioutil::Writer& ErrUnessential() override { return buf_; }
  void ForceNoColor() override {}
  ioutil::Reader& In() override { return buf_; }
  bool IsErrorTTY() override { return false; }
  bool IsInputTTY() override { return false; }
  bool IsOutputTTY() override { return false; }
  ioutil::Writer& Out() override { return buf_; }
  errors::Result<bool> PromptConfirm(std::string_view) override { return false; }
  errors::Result<std::string> ReadSecret(std::string_view) override { return std::string(); }
  errors::Status RestoreConsole() override { return {}; }
  void SetQuiet(bool) override {}
  int TerminalWidth() override { return 80; }
  void SetMD(bool) override {}

 private:
  // One buffer serves as input, output and error.
  ioutil::Buffer buf_;
};

// By default, common indentation is removed, single newlines join lines with a space, blank lines
// stay as paragraph breaks, and outer blank lines are trimmed. Text wraps at 80 columns, so two
// 30-character words plus a space (61) fit but a third (92) does not. In "dedent", the joined line
// keeps its two extra spaces plus the joining space, which gives three. A width of 0 turns
// wrapping off, like WithNoWrap.
TEST(Formatter, LayoutRules) {
  struct Case {
    const char* name;
    std::string tpl;
    std::string want;
    std::initializer_list<Option> opts;
  };
  const std::string longLine(30, 'x');
  const Case cases[] = {
      {"dedent", "\n    first line\n      indented\n\n    second\n", "first line   indented\n\nsecond", {}},
      {"join_single_newline", "\n\t\tone\n\t\ttwo\n\n\t\tthree\n\t", "one two\n\nthree", {}},
      {"tabs_become_spaces", "\ta\n\t\tb", "a   b", {}},
      {"preserve_block",
       "\n  intro\n  {{ PreserveNewLines }}\n  line 1\n  line 2\n  {{ PreserveNewLines }}\n  after\n  more\n",
       "intro line 1\nline 2 after more", {}},
      {"preserve_newlines_option", "\n  a\n  b\n\n  c\n", "a\nb\n\nc", {WithPreserveNewlines()}},
      {"wrap_default_80", longLine + " " + longLine + " " + longLine,
       longLine + " " + longLine + "\n" + longLine, {}},
      {"no_wrap", longLine + " " + longLine + " " + longLine, longLine + " " + longLine + " " + longLine,
       {WithNoWrap()}},
      {"width_zero_no_wrap", longLine + " " + longLine + " " + longLine, longLine + " " + longLine + " " + longLine,
       {WithWidth(0)}},
      {"width_40", longLine + " " + longLine, longLine + "\n" + longLine, {WithWidth(40)}},
      {"trim_blank_lines", "\n\n\n   text   \n\n\n", "text", {}},
      {"mdCodeOrBold_plain", "The {{ template \"mdCodeOrBold\" \"draxl run\" }} group", "The draxl run group", {}},
      {"link_terminal", "{{ Link \"docs\" \"https://example.com\" }}", "docs (https://example.com)", {}},
      {"literal_is_not_template", "host " + Literal("{{ evil }} \"q\""), "host {{ evil }} \"q\"", {}},
      {"quoted_arg", "{{ Bold " + Quote("a\"b{{") + " }}", "a\"b{{", {}},
      {"color_one_arg", "{{ Color \"x\" }}", "x", {}},
      {"color_four_args", "{{ Color \"red\" \"red\" \"red\" \"x\" }}", "x", {}},
      {"codeblock_plain", "{{ define \"c\" }}a\nb{{ end }}before\n{{ CodeBlock \"c\" \"sh\" }}\nafter", "before a\nb after", {}},
  };
  for (const auto& c : cases) {
    auto f = New(Streams(), c.opts);
    auto r = f.Doc(c.tpl);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().Text();
    EXPECT_EQ(*r, c.want) << c.name;
  }
}

// Parse and execution failures carry different prefixes, each naming template "tpl" and a
// position. An odd number of PreserveNewLines markers is refused. Color lists the accepted names
// and says whether the foreground or the background was wrong.
TEST(Formatter, Errors) {
  struct Case {
    const char* name;
    const char* tpl;
    const char* want;
  };
  const Case cases[] = {
      {"parse", "{{ if }}", "failed to parse input as a text/template: template: tpl:1:"},
      {"exec", "{{ Bold 1 }}", "failed executing text/template: template: tpl:1:"},
      {"unbalanced", "a {{ PreserveNewLines }} b", "{{ PreserveNewLines }} calls are not balanced"},
      {"purple", "{{ Color \"purple\" \"x\" }}",
       "failed executing text/template: template: tpl:1:4: executing \"tpl\" at <Color \"purple\" \"x\">: error calling "
       "Color: unknown color. Must either be an RGB value (#<hex>) or one of [white black red green orange yellow gray "
       "lightgreen]"},
      {"bad_background", "{{ Color \"red\" \"nope\" \"x\" }}", "invalid background color: unknown color."},
      {"bad_foreground", "{{ Color \"nope\" \"red\" \"x\" }}", "invalid foreground color: unknown color."},
  };
  for (const auto& c : cases) {
    auto r = New(Streams()).Doc(c.tpl);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_NE(r.error().Text().find(c.want), std::string::npos) << c.name << ": " << r.error().Text();
  }
}

// Under TrueColor, hex colours become 24-bit RGB parameters, names match regardless of case
// ("RED"), and a middle argument sets the background. Under Ascii, IsMD is false and nothing is
// styled. Markdown streams turn mdCodeOrBold into a code span, Link into a Markdown link and
// CodeBlock into a fenced block.
TEST(Formatter, StylingFollowsTheStreams) {
  auto tc = New(Streams(iostreams::Profile::TrueColor));
  EXPECT_EQ(*tc.Doc("{{ Bold \"b\" }}"), "\x1b[1mb\x1b[0m");
  EXPECT_EQ(*tc.Doc("{{ Color \"#7B5AF0\" \"p\" }}"), "\x1b[38;2;123;90;240mp\x1b[0m");
  EXPECT_EQ(*tc.Doc("{{ Color \"RED\" \"#000000\" \"p\" }}"), "\x1b[38;2;229;34;40;48;2;0;0;0mp\x1b[0m");
  EXPECT_EQ(*tc.Doc("{{ template \"mdCodeOrBold\" \"x\" }}"), "\x1b[1mx\x1b[0m");
  // No colour: no escape sequences at all.
  auto plain = New(Streams());
  EXPECT_EQ(*plain.Doc("{{ Bold \"b\" }} {{ Underline \"u\" }} {{ Color \"green\" \"g\" }}"), "b u g");
  EXPECT_EQ(*plain.Doc("{{ if IsMD }}md{{ else }}term{{ end }}"), "term");

  auto md = New(std::make_shared<MarkdownStreams>());
  EXPECT_EQ(*md.Doc("{{ if IsMD }}md{{ end }}"), "md");
  EXPECT_EQ(*md.Doc("{{ template \"mdCodeOrBold\" \"x\" }}"), "`x`");
  EXPECT_EQ(*md.Doc("{{ Link \"docs\" \"https://e.com\" }}"), "[docs](https://e.com)");
  EXPECT_EQ(*md.Doc("{{ define \"c\" }}a\nb{{ end }}x\n{{ CodeBlock \"c\" \"sh\" }}\ny"), "x ```sh\na\nb\n``` y");
}

// Docf formats its arguments before templating, and %q turns the name into a quoted template
// string. Must ends the process on a template error. DocData's value is not parsed as a template,
// so "h{{x}}" comes out unchanged.
TEST(Formatter, DocfAndMust) {
  auto f = New(Streams());
  EXPECT_EQ(*f.Docf("\n  Hello {{ Bold %q }}\n  world\n", "name"), "Hello name world");
  EXPECT_EQ(f.Mustf("%s run", "draxl"), "draxl run");
  EXPECT_DEATH(f.Must("{{ nosuch }}"), "failed to parse input as a text/template");
  auto data = f.DocData("on {{ Bold . }}", tmpl::Value("h{{x}}"));
  EXPECT_EQ(*data, "on h{{x}}");
}

// The longest leading whitespace shared by non-blank lines is removed. Whitespace-only lines
// become empty and do not count toward that prefix. One unindented line leaves every line as it
// was.
TEST(Dedent, CommonPrefix) {
  EXPECT_EQ(Dedent("    a\n  \t \n      b\n    c"), "a\n\n  b\nc");
  EXPECT_EQ(Dedent("\ta\n\t\tb"), "a\n\tb");
  EXPECT_EQ(Dedent("a\n  b"), "a\n  b");
}

}  // namespace
}  // namespace draxl::heredoc
