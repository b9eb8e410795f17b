// The report's pieces where the binary cannot easily show them: exact
// colours, wrapping at a given terminal width, edge offsets of highlights
// and the run document.
#include "commands/run/render.h"

#include <gtest/gtest.h>

#include "commands/run/run.h"

namespace draxl::commands::run {
namespace {

using client::Diagnostic;
using client::DiagnosticSnippet;
using client::RunSummary;
using client::TaskResult;

// kTrue writes 24-bit colour escapes and kPlain writes none, as the plain expectations below show.
const iostreams::ColorScheme kTrue(iostreams::Profile::TrueColor);
const iostreams::ColorScheme kPlain(iostreams::Profile::Ascii);

// Once a diagnostic is present, the expected outputs contain no "Run errored", so the message set
// here is not rendered.
RunSummary withDiagnostic(Diagnostic d) {
  RunSummary s;
  s.Status = "errored";
  s.Message = "Run errored";
  s.Diagnostics = {std::move(d)};
  return s;
}

TEST(RenderSummary, FramesTakeTheSeverityColour) {
  Diagnostic w;
  w.Severity = "warning";
  w.Summary = "Old";
  std::string out = renderSummary(withDiagnostic(w), kTrue, 80, false);
  // The frame pieces and the label share the orange. The label adds ;1 for bold, and the summary
  // is bold alone.
  const std::string orange = "\x1b[38;2;187;90;0m";
  EXPECT_EQ(out, orange + "╷\x1b[0m\n" + orange + "│\x1b[0m " + "\x1b[38;2;187;90;0;1mWarning: \x1b[0m\x1b[1mOld\x1b[0m\n" +
                     orange + "╵\x1b[0m\n");
  Diagnostic e;
  // Any severity other than the exact lower-case word falls to the red Error label.
  e.Severity = "Warning";  // only the exact word is a warning
  e.Summary = "Bad";
  out = renderSummary(withDiagnostic(e), kTrue, 80, false);
  EXPECT_NE(out.find("\x1b[38;2;229;34;40;1mError: "), std::string::npos) << out;
}

TEST(RenderSummary, DetailWrapsAtSpacesToTheTerminalWidth) {
  Diagnostic d;
  d.Summary = "S";
  d.Detail = "alpha beta gamma-delta epsilon\n  indented lines stay as they are even when long\nzeta";
  std::string out = renderSummary(withDiagnostic(d), kPlain, 20, false);
  // At width 20, "gamma-delta epsilon" (19 characters) is still split, so the limit is narrower
  // than the terminal. Lines that start with spaces are kept whole, and a bare border line sits
  // between the summary and the detail.
  EXPECT_EQ(out,
            "╷\n│ Error: S\n│\n│ alpha beta\n│ gamma-delta\n│ epsilon\n"
            "│   indented lines stay as they are even when long\n│ zeta\n╵\n");
  // Too narrow a terminal leaves the detail alone.
  out = renderSummary(withDiagnostic(d), kPlain, 2, false);
  // At width 2, no wrapping is done at all.
  EXPECT_NE(out.find("│ alpha beta gamma-delta epsilon\n"), std::string::npos) << out;
}

TEST(RenderSummary, HighlightOffsetsAreClamped) {
  struct Case {
    std::int64_t start, end;
    std::string line;
  } cases[] = {
      {2, 5, "ab\x1b[4mcde\x1b[0mfgh"},
      {-4, 3, "\x1b[4mabc\x1b[0mdefgh"},
      {6, 100, "abcdef\x1b[4mgh\x1b[0m"},
      {40, 99, "abcdefgh"},
      {5, 2, "abcdefgh"},
      {3, 3, "abcdefgh"},
  };
  // Offsets index into "abcdefgh". A negative start is raised to 0 and an end past the line is cut
  // to its length. A start past the end, an inverted span or an empty span draws no underline.
  for (const auto& c : cases) {
    Diagnostic d;
    d.Summary = "S";
    d.Range = client::DiagnosticRange{"f.vl", {7, 1, 0}, {}};
    d.Snippet = DiagnosticSnippet{std::nullopt, "abcdefgh", 7, c.start, c.end};
    std::string out = renderSummary(withDiagnostic(d), kTrue, 80, false);
    // The location line names the range's file and its start line.
    EXPECT_NE(out.find("\x1b[0m   on f.vl line 7:\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\x1b[0m      7: " + c.line + "\n"), std::string::npos) << c.start << " " << c.end << "\n"
                                                                            << out;
  }
  // Lines are numbered from the snippet's start line.
  Diagnostic d;
  d.Summary = "S";
  // The snippet is numbered from its third field, and the numbers are right-aligned so that 99 and
  // 100 line up.
  d.Snippet = DiagnosticSnippet{"block", "one\ntwo", 99, 0, 0};
  EXPECT_NE(renderSummary(withDiagnostic(d), kPlain, 80, false).find("│     99: one\n│    100: two\n"),
            std::string::npos);
}

// Errored tasks count as failed. A failed task with an empty enforcement counts as mandatory, as
// the 2 in the third case shows. Advisory failures alone still pass overall.
TEST(RenderSummary, TaskHeaderCounts) {
  struct Case {
    std::vector<TaskResult> tasks;
    std::string header;
    std::string error;
    std::string overall;
  } cases[] = {
      {{{"a", "passed", "", "", "mandatory", ""}, {"b", "failed", "", "", "mandatory", ""}},
       "All tasks completed: 1 passed, 1 failed\n",
       "Error: the run failed because the run task, b, is required to succeed\n",
       "Overall Result: Failed\n"},
      {{{"a", "passed", "", "", "", ""}, {"b", "passed", "", "", "", ""}},
       "All tasks completed: 2 passed\n",
       "",
       "Overall Result: Passed\n"},
      {{{"a", "failed", "", "", "mandatory", ""}, {"b", "errored", "", "", "", ""}, {"c", "failed", "", "", "advisory", ""}},
       "All tasks completed: 3 failed\n",
       "Error: the run failed because 2 mandatory tasks are required to succeed\n",
       "Overall Result: Failed\n"},
      {{{"a", "failed", "", "", "advisory", ""}},
       "All tasks completed: 1 failed\n",
       "",
       "Overall Result: Passed with advisory failures\n"},
  };
  for (const auto& c : cases) {
    RunSummary s;
    s.TaskResults = c.tasks;
    std::string out = renderSummary(s, kPlain, 80, false);
    EXPECT_TRUE(out.starts_with(c.header)) << out;
    // Without a required failure, no Error line appears anywhere in the output.
    if (c.error.empty()) EXPECT_EQ(out.find("Error:"), std::string::npos) << out;
    else EXPECT_NE(out.find("\n" + c.error), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("\n" + c.overall)) << out;
  }
  RunSummary s;
  s.TaskResults = {{"a", "passed", "", "", "", ""}, {"b", "failed", "", "", "mandatory", ""}};
  std::string coloured = renderSummary(s, kTrue, 80, false);
  // Passed counts are bold green and failed counts are red with SGR 5, the blink attribute. Each
  // count keeps its leading space inside its own colour.
  EXPECT_TRUE(coloured.starts_with("\x1b[37;1mAll tasks completed:\x1b[0m\x1b[38;2;0;138;34;1m 1 passed\x1b[0m"
                                   "\x1b[37;1m,\x1b[0m\x1b[38;2;229;34;40;5m 1 failed\x1b[0m\n"))
      << coloured;
}

TEST(RenderSummary, PartsAreSeparatedAndEmptyOnesLeftOut) {
  RunSummary s;
  s.Message = "Run errored";
  s.PolicyCheckLog = "x\n";
  s.PolicyCheckStatus = "errored";
  s.TaskResults = {{"a", "passed", "", "", "", ""}};
  std::string out = renderSummary(s, kTrue, 80, false);
  // Parts are separated by a dim grey rule between blank lines.
  EXPECT_NE(out.find("Policy Check errored.\x1b[0m\n\x1b[38;2;194;197;203;2m\n――――――――――――\n\n\x1b[0m\x1b[37;1mAll"),
            std::string::npos)
      << out;
  // With the last argument true, the same break becomes a markdown rule, the policy status is
  // shown in bold and the tasks get a level-two heading.
  EXPECT_NE(renderSummary(s, kPlain, 80, true).find("\n**Policy Check errored.**\n\n\n---\n\n## Run Tasks\n"),
            std::string::npos);

  RunSummary bare;
  bare.Message = "Run errored";
  // A summary with only a message renders that message alone, without a trailing newline.
  EXPECT_EQ(renderSummary(bare, kTrue, 80, false), "Run errored");
  bare.RawLog = "\x1b[1mbold\x1b[0m\x1b[2K\r\n";
  // A raw log replaces the message. The erase-line escape and the carriage return are dropped, and
  // the markdown form also strips the remaining colour escapes.
  EXPECT_EQ(renderSummary(bare, kTrue, 80, false), "\x1b[1mbold\x1b[0m\n");
  EXPECT_EQ(renderSummary(bare, kTrue, 80, true), "bold\n");
}

TEST(RenderSummary, PolicyCheckLabelsByScope) {
  struct Case {
    std::string scope, label;
  } cases[] = {{"workspace", "Workspace Policy Check"},
               {"organization", "Organization Policy Check"},
               {"", "Policy Check"},
               {"project", "Policy Check (project)"}};
  // Workspace and organization scopes get their own labels, an empty scope gets the bare label,
  // and any other scope is named in parentheses. hard_failed is shown with a space.
  for (const auto& c : cases) {
    RunSummary s;
    s.PolicyCheckLog = "log";
    s.PolicyCheckScope = c.scope;
    s.PolicyCheckStatus = "hard_failed";
    EXPECT_EQ(renderSummary(s, kPlain, 80, false), c.label + ":\n\nlog\n" + c.label + " hard failed.\n");
  }
}

TEST(WrapAtSpaces, NeverSplitsAWord) {
  // A line may reach the width exactly: "aaa bbb" is 7 characters.
  EXPECT_EQ(wrapAtSpaces("aaa bbb ccc", 7), "aaa bbb\nccc");
  // A word longer than the width stays whole on a line of its own.
  EXPECT_EQ(wrapAtSpaces("averyveryverylongword x", 5), "averyveryverylongword\nx");
  // Hyphens are not break points.
  EXPECT_EQ(wrapAtSpaces("re-enter re-enter", 10), "re-enter\nre-enter");
  // "ééé ééé" is 13 bytes but 7 characters, so the width counts characters.
  EXPECT_EQ(wrapAtSpaces("ééé ééé", 7), "ééé ééé");
}

TEST(BuildRunsEnvelope, MembersInOrderAndDebuggingOnlyWhenOn) {
  // With default options, the three attributes take their defaults and debugging-mode is absent;
  // an indent of -1 gives compact output.
  auto plain = jsonenc::Encode(buildRunsEnvelope("ws-1", {}), {.indent = -1});
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain,
            R"({"data":{"attributes":{"allow-empty-apply":false,"message":"","plan-only":false},)"
            R"("relationships":{"workspace":{"data":{"id":"ws-1","type":"workspaces"}}}}})");
  // The options fill allow-empty-apply, message, plan-only and debugging-mode in that order, and
  // once debugging is on, debugging-mode comes last.
  auto full = jsonenc::Encode(buildRunsEnvelope("ws-1", {true, "m", true, true}), {.indent = -1});
  ASSERT_TRUE(full);
  EXPECT_NE(full->find(R"({"allow-empty-apply":true,"message":"m","plan-only":true,"debugging-mode":true})"),
            std::string::npos)
      << *full;
}

}  // namespace
}  // namespace draxl::commands::run
