/*
 * Turns a run summary into display text, either as terminal output with colours and framed blocks
 * or as Markdown. renderSummary first strips control characters from every text via cleaned. It
 * then asks a Renderer for up to four sections in a fixed order (diagnostics, policy check log,
 * policy evaluations, run tasks), skips the empty ones and joins the rest with a separator. The
 * Renderer holds a reference to the colour scheme and the wrap width; its Markdown methods are
 * static and use neither. summaryDisplayer sends its stored summary through renderSummary, and
 * sampleRunSummary builds a summary that fills every section.
 */
#include "commands/run/render.h"

#include <algorithm>
#include <vector>

#include "lib/strfmt/strfmt.h"
#include "lib/text/text.h"

namespace draxl::commands::run {

using client::Diagnostic;
using client::DiagnosticSnippet;
using client::PolicyEvalResult;
using client::RunSummary;
using client::TaskResult;
using iostreams::ColorScheme;
using strfmt::Sprintf;

namespace {

// Separates Markdown sections and also the diagnostics within one section: a horizontal rule with
// a blank line on each side.
const char* const kMarkdownRule = "\n\n---\n\n";

// Splits on line feeds and keeps empty pieces, so the result always has at least one element:
// "a\nb" gives two lines, "a\n" gives "a" and an empty line, and an empty input gives one empty
// line.
std::vector<std::string> splitLines(std::string_view s) {
  std::vector<std::string> out;
  for (;;) {
    auto nl = s.find('\n');
    out.emplace_back(s.substr(0, nl));
    if (nl == std::string_view::npos) return out;
    s.remove_prefix(nl + 1);
  }
}

// Every text of the summary made safe for display; logs keep their colour
// sequences for the pretty variant.
RunSummary cleaned(const RunSummary& in, bool markdown) {
  // Works on a copy so the caller's summary keeps its original texts.
  RunSummary s = in;
  auto c = [](std::string& t) { t = text::StripControls(t); };
  c(s.Message);
  for (auto& d : s.Diagnostics) {
    c(d.Severity), c(d.Summary), c(d.Detail), c(d.Address);
    if (d.Range) c(d.Range->Filename);
    if (d.Snippet) {
      c(d.Snippet->Code);
      if (d.Snippet->Context) c(*d.Snippet->Context);
    }
  }
  s.RawLog = text::StripControls(s.RawLog, !markdown);
  s.PolicyCheckLog = text::StripControls(s.PolicyCheckLog, !markdown);
  c(s.PolicyCheckScope);
  for (auto& e : s.PolicyEvaluations) {
    c(e.PolicySetName), c(e.Error);
    for (auto& o : e.Outcomes) {
      c(o.PolicyName), c(o.EnforcementLevel), c(o.Status), c(o.Description);
      for (auto& l : o.Output) c(l);
    }
  }
  for (auto& t : s.TaskResults) c(t.TaskName), c(t.Status), c(t.Message), c(t.URL), c(t.EnforcementLevel), c(t.Stage);
  return s;
}

// Lines the service prints as the banner of an unnamed policy set.
bool isEmptyPolicySetHeader(std::string_view line) {
  // A banner is one or more '=' characters, then exactly this text, then one or more '='
  // characters and nothing else; if either run of '=' is missing, the line is an ordinary one.
  static constexpr std::string_view mid = " Results for policy set: <empty policy set name> ";
  std::size_t i = 0;
  while (i < line.size() && line[i] == '=') ++i;
  if (i == 0 || line.substr(i, mid.size()) != mid) return false;
  std::size_t j = i + mid.size();
  if (j == line.size()) return false;
  for (; j < line.size(); ++j)
    if (line[j] != '=') return false;
  return true;
}

// Drops each complete banner line together with its line feed and copies every other line
// unchanged, line feeds included; a last line without a line feed is kept even when it matches.
std::string withoutPolicySetHeaders(std::string_view log) {
  std::string out;
  while (!log.empty()) {
    auto nl = log.find('\n');
    // Only a complete line (ending in a line feed) is a banner.
    if (nl != std::string_view::npos && isEmptyPolicySetHeader(log.substr(0, nl))) {
      log.remove_prefix(nl + 1);
      continue;
    }
    std::size_t n = nl == std::string_view::npos ? log.size() : nl + 1;
    out.append(log.substr(0, n));
    log.remove_prefix(n);
  }
  return out;
}

// Steps back from byte index i over UTF-8 continuation bytes (10xxxxxx) to the first byte of the
// character. An index of 0, or one at or past the end, is returned as is. For a two-byte character
// starting at index 4, index 5 moves back to 4.
std::size_t utf8Boundary(std::string_view s, std::size_t i) {
  while (i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

// Builds each section; cs_ is a reference, so the colour scheme passed in must outlive the
// Renderer.
class Renderer {
 public:
  Renderer(const ColorScheme& cs, int width) : cs_(cs), width_(width) {}

  iostreams::String str(std::string t) const { return cs_.MakeString(std::move(t)); }

  // Draws each diagnostic in a frame of its severity's colour: a top corner, every body line
  // prefixed with a bar, and a bottom corner. Any severity other than "warning" is drawn as an
  // Error in red.
  std::string diagnosticsPretty(const std::vector<Diagnostic>& diags) const {
    std::string out;
    for (const auto& d : diags) {
      bool warning = d.Severity == "warning";
      auto color = warning ? cs_.Orange() : cs_.Red();
      std::string label = warning ? "Warning" : "Error";
      std::string body = str(label + ": ").Color(color).Bold().str() + str(d.Summary).Bold().str() + "\n";
      if (d.Range) {
        body += Sprintf("\n  on %s line %d", d.Range->Filename, d.Range->Start.Line);
        if (d.Snippet && d.Snippet->Context) body += Sprintf(", in %s", *d.Snippet->Context);
        body += ":\n";
      }
      if (d.Snippet) body += snippet(*d.Snippet);
      if (!d.Detail.empty()) {
        body += "\n";
        for (const auto& line : splitLines(d.Detail)) {
          // Unindented detail lines are wrapped two columns short of the width to leave room for
          // the bar and its space. Indented lines are kept as they are, and so is every line when
          // the width is under 3.
          if (!line.empty() && line[0] != ' ' && width_ >= 3) body += wrapAtSpaces(line, width_ - 2);
          else body += line;
          body += "\n";
        }
      }
      while (body.ends_with("\n")) body.pop_back();
      // Trailing line feeds were trimmed just above, so the frame ends on content; empty body
      // lines get a bare bar with no trailing space.
      std::string bar = str("│").Color(color).str();
      out += str("╷").Color(color).str() + "\n";
      for (const auto& line : splitLines(body)) out += line.empty() ? bar + "\n" : bar + " " + line + "\n";
      out += str("╵").Color(color).str() + "\n";
    }
    return out;
  }

  // Prints the code with line numbers counted from StartLine, right-aligned in four columns, and
  // underlines the highlighted byte range. The start is clamped to the code, and the end to
  // between the start and the code's length, so an end before the start yields no highlight. For
  // example, 26 bytes of code with offsets 8 and 40 underline bytes 8 to 26.
  std::string snippet(const DiagnosticSnippet& sn) const {
    const std::string& code = sn.Code;
    auto len = static_cast<std::int64_t>(code.size());
    std::int64_t start = std::clamp<std::int64_t>(sn.HighlightStartOffset, 0, len);
    std::int64_t end = std::clamp<std::int64_t>(sn.HighlightEndOffset, start, len);
    std::string text = code;
    if (start < end) {
      // Offsets are bytes; never split a character with the escape sequence.
      auto s = utf8Boundary(code, static_cast<std::size_t>(start));
      auto e = utf8Boundary(code, static_cast<std::size_t>(end));
      if (s < e) text = code.substr(0, s) + str(code.substr(s, e - s)).Underline().str() + code.substr(e);
    }
    std::string out;
    std::int64_t n = sn.StartLine;
    for (const auto& line : splitLines(text)) out += Sprintf("  %4d: %s\n", n++, line);
    return out;
  }

  // Each diagnostic gives a bold label and summary, its location, the snippet code in a fenced
  // block with no highlight or line numbers, and then the detail.
  static std::string diagnosticsMarkdown(const std::vector<Diagnostic>& diags) {
    std::vector<std::string> parts;
    for (const auto& d : diags) {
      std::string label = d.Severity == "warning" ? "Warning" : "Error";
      std::string p = Sprintf("**%s: %s**\n", label, d.Summary);
      if (d.Range) {
        std::string where = Sprintf("on %s line %d", d.Range->Filename, d.Range->Start.Line);
        if (d.Snippet && d.Snippet->Context) where += Sprintf(", in %s", *d.Snippet->Context);
        p += Sprintf("\n%s:\n", where);
      }
      if (d.Snippet) p += "\n```kdn\n" + d.Snippet->Code + "\n```\n";
      if (!d.Detail.empty()) p += Sprintf("\n%s\n", d.Detail);
      parts.push_back(std::move(p));
    }
    return text::Join(parts, kMarkdownRule);
  }

  // Known scopes get fixed names and an empty scope gives the plain label; any other scope is
  // added in parentheses, so "project" gives "Policy Check (project)".
  static std::string scopeLabel(const std::string& scope) {
    if (scope == "workspace") return "Workspace Policy Check";
    if (scope == "organization") return "Organization Policy Check";
    if (scope.empty()) return "Policy Check";
    return Sprintf("Policy Check (%s)", scope);
  }

  // Heading, then the log without unnamed-set banners, then a closing line coloured by status; a
  // status other than the three listed adds no closing line.
  std::string policyCheckPretty(const RunSummary& s) const {
    std::string label = scopeLabel(s.PolicyCheckScope);
    std::string out = str(label + ":").Bold().str() + "\n\n" + withoutPolicySetHeaders(s.PolicyCheckLog);
    if (s.PolicyCheckStatus == "errored") out += "\n" + str(label + " errored.").Color(cs_.Red()).str() + "\n";
    else if (s.PolicyCheckStatus == "hard_failed")
      out += "\n" + str(label + " hard failed.").Color(cs_.Red()).str() + "\n";
    else if (s.PolicyCheckStatus == "soft_failed")
      out += "\n" + str(label + " soft failed.").Color(cs_.Orange()).str() + "\n";
    return out;
  }

  static std::string policyCheckMarkdown(const RunSummary& s) {
    std::string label = scopeLabel(s.PolicyCheckScope);
    std::string out = Sprintf("## %s\n\n", label) + "```\n" + withoutPolicySetHeaders(s.PolicyCheckLog) + "\n```\n";
    if (s.PolicyCheckStatus == "errored") out += Sprintf("\n**%s errored.**\n", label);
    else if (s.PolicyCheckStatus == "hard_failed") out += Sprintf("\n**%s hard failed.**\n", label);
    else if (s.PolicyCheckStatus == "soft_failed") out += Sprintf("\n**%s soft failed.**\n", label);
    return out;
  }

  static std::string kindWord(const PolicyEvalResult& e) { return e.PolicyKind == "gavelock" ? "Gavelock" : "OPA"; }

  // "FAILED", "PASSED (with advisory)" or "PASSED".
  static std::string overall(const PolicyEvalResult& e) {
    // Only failed outcomes count. A failure at advisory level gives at most the advisory variant,
    // while a failure at any other level, an empty one included, makes the whole evaluation
    // FAILED. For example, failed/mandatory, failed/advisory and passed together give FAILED.
    bool failed = false, advisory = false;
    for (const auto& o : e.Outcomes) {
      if (o.Status != "failed") continue;
      if (o.EnforcementLevel == "advisory") advisory = true;
      else failed = true;
    }
    if (failed) return "FAILED";
    if (advisory) return "PASSED (with advisory)";
    return "PASSED";
  }

  // Advisory failures get an orange circled i, other failures a red cross and passes a green tick;
  // any other status gets a plain dash.
  std::string icon(const client::PolicyOutcome& o) const {
    if (o.Status == "failed" && o.EnforcementLevel == "advisory") return str("Ⓘ").Color(cs_.Orange()).Bold().str();
    if (o.Status == "failed") return str("×").Color(cs_.Red()).Bold().str();
    if (o.Status == "passed") return str("✓").Color(cs_.Green()).Bold().str();
    return "-";
  }

  static std::string outcomeLabel(const client::PolicyOutcome& o) {
    if (o.Status == "failed") return o.EnforcementLevel == "advisory" ? "Advisory" : "Failed";
    if (o.Status == "passed") return "Passed";
    return o.Status;
  }

  // Each evaluation shows its kind, its overall result and a block per outcome. An evaluation with
  // a non-empty Error shows ERRORED and the error text, and its outcomes are skipped. Policy sets
  // are numbered from 1 by their position in the list.
  std::string evaluationsPretty(const std::vector<PolicyEvalResult>& evals) const {
    std::string out = str("Policy Evaluations:").Bold().str() + "\n";
    auto bold = [&](const std::string& t) { return str(t).Bold().str(); };
    auto faint = [&](const std::string& t) { return str(t).Faint().str(); };
    for (std::size_t i = 0; i < evals.size(); ++i) {
      const auto& e = evals[i];
      out += "\n" + bold(kindWord(e) + " Policy Evaluation") + "\n";
      if (!e.Error.empty()) {
        out += Sprintf("%s %s %s\n", bold("→→"), bold("Overall Result:"), str("ERRORED").Color(cs_.Red()).Bold().str());
        out += Sprintf("  %s\n", faint(e.Error));
        if (!e.PolicySetName.empty()) out += Sprintf("\n%s Policy set 1: %s\n", bold("→"), bold(e.PolicySetName));
        continue;
      }
      std::string result = overall(e);
      auto color = result == "FAILED" ? cs_.Red() : cs_.Green();
      out += Sprintf("%s %s %s\n", bold("→→"), bold("Overall Result:"), str(result).Color(color).Bold().str());
      if (result == "FAILED") out += Sprintf("  %s\n", faint("This result means that one or more OPA policies failed"));
      else if (result == "PASSED (with advisory)")
        out += Sprintf("  %s\n",
                       faint("This result means that all OPA policies passed and the protected behavior is allowed"));
      out += Sprintf("%d policies evaluated\n", e.Outcomes.size());
      if (!e.PolicySetName.empty())
        out += Sprintf("\n%s Policy set %d: %s (%d)\n", bold("→"), i + 1, bold(e.PolicySetName), e.Outcomes.size());
      for (const auto& o : e.Outcomes) {
        out += Sprintf("  %s Policy name: %s\n", bold("↳"), bold(o.PolicyName));
        out += Sprintf("     | %s %s\n", icon(o), outcomeLabel(o));
        if (!o.Description.empty()) out += Sprintf("     | %s\n", faint(o.Description));
        for (const auto& l : o.Output) out += Sprintf("     | %s\n", l);
      }
    }
    return out;
  }

  static std::string evaluationsMarkdown(const std::vector<PolicyEvalResult>& evals) {
    std::string out = "## Policy Evaluations:\n\n";
    for (std::size_t i = 0; i < evals.size(); ++i) {
      const auto& e = evals[i];
      out += Sprintf("### %s Policy Evaluation\n\n", kindWord(e));
      if (!e.Error.empty()) {
        out += "**Overall Result: ERRORED**\n\n";
        out += Sprintf("%s\n\n", e.Error);
        if (!e.PolicySetName.empty()) out += Sprintf("**Policy set:** %s\n\n", e.PolicySetName);
        continue;
      }
      out += Sprintf("**Overall Result: %s**\n\n", overall(e));
      out += Sprintf("%d policies evaluated\n\n", e.Outcomes.size());
      if (!e.PolicySetName.empty())
        out += Sprintf("**Policy set %d:** %s (%d)\n\n", i + 1, e.PolicySetName, e.Outcomes.size());
      for (const auto& o : e.Outcomes) {
        out += Sprintf("- **%s** — %s\n", o.PolicyName, outcomeLabel(o));
        if (!o.Description.empty()) out += Sprintf("  %s\n", o.Description);
        for (const auto& l : o.Output) out += Sprintf("  - %s\n", l);
      }
      out += "\n";
    }
    return out;
  }

  // Tallies for the run tasks: any status other than "passed" counts as a failure. A failure whose
  // level is anything but "advisory", an empty level included, is also listed as mandatory, and
  // that list alone decides a Failed result.
  struct TaskCounts {
    int passed = 0, failed = 0;
    std::vector<std::string> mandatory;  // names of failed non-advisory tasks
    std::string overall() const {
      if (!mandatory.empty()) return "Failed";
      if (failed == 0) return "Passed";
      return "Passed with advisory failures";
    }
    // Called only when mandatory is non-empty: one name gives the sentence that names the task,
    // and two or more give a count.
    std::string errorText() const {
      if (mandatory.size() == 1)
        return Sprintf("the run failed because the run task, %s, is required to succeed", mandatory[0]);
      return Sprintf("the run failed because %d mandatory tasks are required to succeed", mandatory.size());
    }
  };

  // For tasks passed, failed/mandatory and failed/advisory, the counts are 1 passed, 2 failed and
  // one mandatory name, so overall() gives Failed.
  static TaskCounts count(const std::vector<TaskResult>& results) {
    TaskCounts c;
    for (const auto& r : results) {
      if (r.Status == "passed") {
        ++c.passed;
        continue;
      }
      ++c.failed;
      if (r.EnforcementLevel != "advisory") c.mandatory.push_back(r.TaskName);
    }
    return c;
  }

  // A failed task shows its level with the first letter capitalised, so "mandatory" gives "Failed
  // (Mandatory)"; statuses other than failed and passed are shown as given.
  std::string taskStatusLabel(const TaskResult& r) const {
    if (r.Status == "failed") {
      std::string out = str("Failed").Color(cs_.Red()).str();
      if (!r.EnforcementLevel.empty()) {
        std::string level = r.EnforcementLevel;
        level[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(level[0])));
        out += " (" + level + ")";
      }
      return out;
    }
    if (r.Status == "passed") return str("Passed").Color(cs_.Green()).str();
    return r.Status;
  }

  // Opens with the passed and failed counts; a zero count is left out, and the comma appears only
  // when both counts are non-zero. Then come one block per task, the error line when a mandatory
  // task failed, and the overall result, which is red only when it is Failed.
  std::string tasksPretty(const std::vector<TaskResult>& results) const {
    TaskCounts c = count(results);
    auto white = cs_.White();
    std::string out = str("All tasks completed:").Color(white).Bold().str();
    if (c.passed > 0) out += str(Sprintf(" %d passed", c.passed)).Color(cs_.Green()).Bold().str();
    if (c.passed > 0 && c.failed > 0) out += str(",").Color(white).Bold().str();
    if (c.failed > 0) out += str(Sprintf(" %d failed", c.failed)).Color(cs_.Red()).Blink().str();
    out += "\n";
    for (const auto& r : results) {
      out += "\n" + Sprintf("  %s %s   %s\n", str(r.TaskName).Bold().str(), "⸺", taskStatusLabel(r));
      if (!r.Message.empty()) out += Sprintf("  %s\n", str(r.Message).Faint().str());
      if (!r.URL.empty()) out += Sprintf("  %s\n", str("Details: " + r.URL).Faint().str());
    }
    if (!c.mandatory.empty())
      out += "\n" + Sprintf("%s %s\n", str("Error:").Color(cs_.Red()).str(), str(c.errorText()).Bold().str());
    std::string result = c.overall();
    auto color = result == "Failed" ? cs_.Red() : cs_.Green();
    out += "\n" + Sprintf("%s %s\n", str("Overall Result:").Bold().str(), str(result).Color(color).Bold().str());
    return out;
  }

  // Same content as tasksPretty, except that both counts are always printed and the failure level
  // is shown as given, without capitalising.
  static std::string tasksMarkdown(const std::vector<TaskResult>& results) {
    TaskCounts c = count(results);
    std::string out = "## Run Tasks\n\n";
    out += Sprintf("All tasks completed: %d passed, %d failed\n\n", c.passed, c.failed);
    for (const auto& r : results) {
      std::string label = r.Status;
      if (r.Status == "failed") label = Sprintf("Failed (%s)", r.EnforcementLevel);
      else if (r.Status == "passed") label = "Passed";
      out += Sprintf("- **%s** — %s\n", r.TaskName, label);
      if (!r.Message.empty()) out += Sprintf("  %s\n", r.Message);
      if (!r.URL.empty()) out += Sprintf("  Details: %s\n", r.URL);
    }
    if (!c.mandatory.empty()) out += "\n" + Sprintf("**Error:** %s\n", c.errorText());
    out += Sprintf("\n**Overall Result: %s**\n", c.overall());
    return out;
  }

 private:
  const ColorScheme& cs_;
  int width_;
};

}  // namespace

// Greedy word wrap on single spaces, measured in display columns. The first word always starts the
// text, and a later word moves to a new line when adding a space and that word would go past
// width. With width 10, "aaa bbb cccc" gives "aaa bbb" and then "cccc", because 7 + 1 + 4 exceeds
// 10. A word wider than width is never split.
std::string wrapAtSpaces(std::string_view line, int width) {
  std::string out;
  int cur = 0;
  bool first = true;
  std::size_t i = 0;
  for (;;) {
    auto sp = line.find(' ', i);
    std::string_view word = line.substr(i, sp == std::string_view::npos ? std::string_view::npos : sp - i);
    int w = text::DisplayWidth(word);
    if (first) {
      out.append(word);
      cur = w;
      first = false;
    } else if (cur + 1 + w > width && cur > 0) {
      out += '\n';
      out.append(word);
      cur = w;
    } else {
      out += ' ';
      out.append(word);
      cur += 1 + w;
    }
    if (sp == std::string_view::npos) break;
    i = sp + 1;
  }
  return out;
}

// Cleaning runs before any section is built, so every renderer sees stripped text. With no section
// to show, the raw log is returned, or the message when the log is empty too.
std::string renderSummary(const RunSummary& in, const ColorScheme& cs, int width, bool markdown) {
  RunSummary s = cleaned(in, markdown);
  Renderer r(cs, width);
  std::vector<std::string> parts;
  if (!s.Diagnostics.empty())
    parts.push_back(markdown ? Renderer::diagnosticsMarkdown(s.Diagnostics) : r.diagnosticsPretty(s.Diagnostics));
  if (!s.PolicyCheckLog.empty())
    parts.push_back(markdown ? Renderer::policyCheckMarkdown(s) : r.policyCheckPretty(s));
  if (!s.PolicyEvaluations.empty())
    parts.push_back(markdown ? Renderer::evaluationsMarkdown(s.PolicyEvaluations)
                             : r.evaluationsPretty(s.PolicyEvaluations));
  if (!s.TaskResults.empty())
    parts.push_back(markdown ? Renderer::tasksMarkdown(s.TaskResults) : r.tasksPretty(s.TaskResults));
  if (parts.empty()) return s.RawLog.empty() ? s.Message : s.RawLog;
  if (markdown) return text::Join(parts, kMarkdownRule);
  // Pretty sections are separated by a faint gray row of twelve horizontal bars followed by a
  // blank line.
  std::string bar;
  for (int i = 0; i < 12; ++i) bar += "―";
  return text::Join(parts, cs.MakeString("\n" + bar + "\n\n").Color(cs.Gray()).Faint().str());
}

// payload_ is built from summary_ and not from s, which has already been moved from. This relies
// on summary_ being declared before payload_, since members are initialised in declaration order.
summaryDisplayer::summaryDisplayer(RunSummary s, std::shared_ptr<iostreams::IOStreams> io)
    : summary_(std::move(s)), io_(std::move(io)), payload_(client::ToJSON(summary_)) {}

// Markdown uses a colour scheme with the Ascii profile in place of the terminal's own. The
// terminal width is passed in both cases, but only the pretty methods read it.
std::string summaryDisplayer::StringPayload(format::Format f) const {
  bool md = f == format::Format::Markdown;
  iostreams::ColorScheme cs = md ? iostreams::ColorScheme(iostreams::Profile::Ascii) : io_->GetColorScheme();
  return renderSummary(summary_, cs, io_->TerminalWidth(), md);
}

// Builds a fixed summary that fills every section. Traced through the renderer: the policy check
// closes with "Organization Policy Check hard failed." The one evaluation is FAILED because a
// mandatory outcome failed. The tasks give 1 passed and 2 failed with a single mandatory name, so
// the task result is Failed and the error line names that task.
RunSummary sampleRunSummary() {
  RunSummary s;
  s.RunID = "run-sample000000000000";
  s.Status = "errored";
  s.Message = "Plan errored";
  s.Phase = "post_plan";

  // Severity, summary, detail, address, range, snippet.
  s.Diagnostics = {
      {"error", "Reference to undeclared input variable",
       "An input variable with the name \"does_not_exist\" has not been declared. Did you mean \"instance_type\"?", "",
       client::DiagnosticRange{"main.vl", {2, 11, 25}, {2, 31, 45}},
       DiagnosticSnippet{"resource \"aws_instance\" \"web\"", "  ami = var.does_not_exist", 2, 8, 26}},
      {"warning", "Deprecated attribute", "The attribute \"instance_state\" is deprecated. Use \"state\" instead.", "",
       client::DiagnosticRange{"main.vl", {10, 3, 100}, {}}, std::nullopt},
  };

  s.PolicyCheckLog = "Gavelock Result: false\n\n## Policy 1: deny-all (hard-mandatory)\n\nResult: false\n";
  s.PolicyCheckScope = "organization";
  s.PolicyCheckStatus = "hard_failed";

  // Kind, status, policy set, outcomes, error.
  s.PolicyEvaluations = {{"opa", "", "security-policies",
                          {
                              {"deny-public-access", "mandatory", "failed",
                               "Ensures no resources are publicly accessible",
                               {"aws_instance.web is publicly accessible via 0.0.0.0/0"}},
                              {"require-tags", "advisory", "failed", "All resources must have required tags", {}},
                              {"cost-limit", "mandatory", "passed", "", {}},
                          },
                          ""}};

  s.TaskResults = {
      {"security-scan", "failed", "3 critical vulnerabilities found in container image",
       "https://scanner.example.com/scans/run-sample000000000000", "mandatory", "post_plan"},
      {"cost-estimate", "passed", "", "", "advisory", "post_plan"},
      {"compliance-check", "failed", "Resource does not meet compliance requirements for PCI-DSS",
       "https://compliance.example.com/compliance/run-sample000000000000", "advisory", "post_plan"},
  };
  return s;
}

}  // namespace draxl::commands::run
