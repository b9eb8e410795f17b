/*
 * Builds a RunSummary for one run and renders it and its diagnostics as JSON. NewRunSummary
 * fetches the run and maps its status to a message. Only for policy_override, policy_soft_failed
 * and errored does an Assembler gather details: the first failing policy check, the first failing
 * task stage's policy outcomes and task results, or the errored plan or apply log. Log text goes
 * through ParseDiagnostics, which reads structured JSON lines after a three-line banner with
 * strict per-field type checks; when none are found the raw log is kept instead. RedactLogURL cuts
 * query, fragment and user information from addresses before they are shown.
 */
#include "pkg/client/runsummary.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "lib/strfmt/strfmt.h"
#include "pkg/client/client.h"
#include "pkg/logging/logging.h"

namespace draxl::client {

using jsonenc::Value;
using strfmt::Errorf;
using strfmt::Sprintf;

namespace {

std::string_view trimSpace(std::string_view s) {
  // Only ASCII whitespace is trimmed; other bytes, including multi-byte UTF-8 spaces, stay.
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Strict decoding in the manner of a typed JSON decoder: a member that is
// absent or null keeps its zero value; a member of the wrong type fails the
// whole line.
bool readString(const Value& o, const char* key, std::string& out) {
  auto it = o.find(key);
  // Returning true on absent or null leaves out untouched, so values set by the caller beforehand
  // survive.
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool readInt(const Value& o, const char* key, std::int64_t& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    // Unsigned values above the int64 maximum fail rather than wrap; floating-point numbers fail
    // at the integer check below.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (!it->is_number_integer()) return false;
  out = it->get<std::int64_t>();
  return true;
}

// Object member: nullptr for absent or null; `ok` turns false for a non-object.
const Value* readObject(const Value& o, const char* key, bool& ok) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return nullptr;
  if (!it->is_object()) {
    // ok is only ever set to false here, so one flag can collect failures from several calls.
    ok = false;
    return nullptr;
  }
  return &*it;
}

bool decodeLocation(const Value* o, SourceLocation& l) {
  if (!o) return true;
  // A missing location object keeps all three fields at their current values.
  return readInt(*o, "line", l.Line) && readInt(*o, "column", l.Column) && readInt(*o, "byte", l.Byte);
}

std::optional<Diagnostic> decodeDiagnostic(const Value& o) {
  Diagnostic d;
  if (!readString(o, "severity", d.Severity) || !readString(o, "summary", d.Summary) ||
      !readString(o, "detail", d.Detail) || !readString(o, "address", d.Address))
    return std::nullopt;
  bool ok = true;
  // A non-object range clears ok without returning here; that failure takes effect only after the
  // snippet is read.
  if (const Value* r = readObject(o, "range", ok)) {
    DiagnosticRange rg;
    bool rok = true;
    const Value* start = readObject(*r, "start", rok);
    const Value* end = readObject(*r, "end", rok);
    if (!rok || !readString(*r, "filename", rg.Filename) || !decodeLocation(start, rg.Start) ||
        !decodeLocation(end, rg.End))
      return std::nullopt;
    d.Range = rg;
  }
  if (const Value* s = readObject(o, "snippet", ok)) {
    DiagnosticSnippet sn;
    auto c = s->find("context");
    // Context is read by hand so that an absent or null context leaves the optional empty, which
    // ToJSON later writes as null.
    if (c != s->end() && !c->is_null()) {
      if (!c->is_string()) return std::nullopt;
      sn.Context = c->get<std::string>();
    }
    if (!readString(*s, "code", sn.Code) || !readInt(*s, "start_line", sn.StartLine) ||
        !readInt(*s, "highlight_start_offset", sn.HighlightStartOffset) ||
        !readInt(*s, "highlight_end_offset", sn.HighlightEndOffset))
      return std::nullopt;
    d.Snippet = sn;
  }
  if (!ok) return std::nullopt;
  return d;
}

// One line of a structured log; only its type and diagnostic matter.
std::optional<Diagnostic> diagnosticOfLine(std::string_view line) {
  auto v = jsonenc::Parse(line);
  if (!v) return std::nullopt;
  // Arrays, strings and numbers are rejected, because a line must be an object.
  if (v->is_null() || !v->is_object()) return std::nullopt;
  std::string level, message, type;
  // These fields are decoded only for their type checks: a wrong type rejects the line even though
  // the values are not used.
  if (!readString(*v, "@level", level) || !readString(*v, "@message", message) || !readString(*v, "type", type))
    return std::nullopt;
  bool ok = true;
  const Value* diag = readObject(*v, "diagnostic", ok);
  if (!ok) return std::nullopt;
  std::optional<Diagnostic> d;
  if (diag) {
    d = decodeDiagnostic(*diag);
    if (!d) return std::nullopt;  // the line as a whole does not decode
  }
  // The type is checked after decoding, so a line of another type is dropped whatever its
  // diagnostic; a diagnostic line with no diagnostic member yields an empty result and is dropped
  // too.
  if (type != "diagnostic") return std::nullopt;
  return d;
}

Value locationJSON(const SourceLocation& l) {
  Value v = Value::object();
  v["line"] = l.Line;
  v["column"] = l.Column;
  v["byte"] = l.Byte;
  return v;
}

int stageOrder(const std::string& stage) {
  if (stage == "pre_plan") return 0;
  if (stage == "post_plan") return 1;
  if (stage == "pre_apply") return 2;
  if (stage == "post_apply") return 3;
  // Unknown stages sort after the four known ones, and stable_sort keeps the service's order among
  // equal stages.
  return 99;
}

// The assembly's steps share the summary being filled.
class Assembler {
 public:
  // The Assembler keeps references only, so it must not outlive the context, client, summary and
  // options passed in.
  Assembler(const context::Context& ctx, Client& c, RunSummary& s, const SummaryOptions& opts)
      : ctx_(ctx), c_(c), s_(s), opts_(opts) {}

  errors::Status policyDetails() {
    // Phase starts as policy_check and is overwritten by a failing task stage's name if one is
    // found.
    s_.Phase = "policy_check";
    auto found = failingPolicyCheck();
    if (!found) return errors::Fail(found.error());
    // A failing check with empty output does not end the search; task stages are examined as well.
    if (*found && !s_.PolicyCheckLog.empty()) return {};
    return failingTaskStage();
  }

  errors::Status diagnoseErrored() {
    const std::string& id = s_.RunID;
    auto plan = c_.Api().GetRunPlan(ctx_, id);
    if (!plan) return errors::Fail(Errorf("fetching plan for run %s: %w", id, plan.error()));
    // Search order: an errored plan's log, then a failing policy check, then a failing task stage,
    // and the apply log only when none of these produced anything.
    if (plan->Status == "errored") {
      s_.Phase = "plan";
      if (plan->LogReadURL.empty()) return errors::Fail(errors::New(Sprintf("plan for run %s has no log URL", id)));
      return readLog(plan->LogReadURL);
    }
    auto found = failingPolicyCheck();
    if (!found) return errors::Fail(found.error());
    if (*found && !s_.PolicyCheckLog.empty()) return {};
    if (auto st = failingTaskStage(); !st) return st;
    // Stages that failed without evaluations or task results still fall through to the apply log.
    if (!s_.PolicyEvaluations.empty() || !s_.TaskResults.empty()) return {};

    s_.Phase = "apply";
    auto run = c_.Api().GetRun(ctx_, id);
    if (!run) return errors::Fail(Errorf("fetching run %s: %w", id, run.error()));
    if (run->ApplyID.empty()) return errors::Fail(errors::New(Sprintf("run %s has no apply relationship", id)));
    auto apply = c_.Api().GetApply(ctx_, run->ApplyID);
    if (!apply) return errors::Fail(Errorf("fetching apply %s: %w", run->ApplyID, apply.error()));
    if (apply->LogReadURL.empty())
      return errors::Fail(errors::New(Sprintf("apply %s has no log URL", run->ApplyID)));
    return readLog(apply->LogReadURL);
  }

 private:
  // True when a failing check was found.
  errors::Result<bool> failingPolicyCheck() {
    auto checks = c_.Api().ListRunPolicyChecks(ctx_, s_.RunID);
    if (!checks) return errors::Fail(Errorf("fetching policy checks for run %s: %w", s_.RunID, checks.error()));
    for (const auto& pc : *checks) {
      // Only the first check with one of these three statuses is used; later failing checks are
      // skipped.
      if (pc.Status != "soft_failed" && pc.Status != "hard_failed" && pc.Status != "errored") continue;
      s_.Phase = "policy_check";
      s_.PolicyCheckStatus = pc.Status;
      if (!pc.Scope.empty()) s_.PolicyCheckScope = pc.Scope;
      if (pc.ID.empty()) return errors::Fail(errors::New("policy check has no ID"));
      auto out = c_.Api().GetPolicyCheckOutput(ctx_, pc.ID);
      if (!out) return errors::Fail(Errorf("fetching policy check output for %s: %w", pc.ID, out.error()));
      s_.PolicyCheckLog = std::move(*out);
      return true;
    }
    return false;
  }

  errors::Status failingTaskStage() {
    auto stages = c_.Api().ListRunTaskStages(ctx_, s_.RunID);
    if (!stages) return errors::Fail(Errorf("fetching task stages for run %s: %w", s_.RunID, stages.error()));
    std::stable_sort(stages->begin(), stages->end(),
                     [](const auto& a, const auto& b) { return stageOrder(a.Stage) < stageOrder(b.Stage); });
    for (const auto& st : *stages) {
      if (st.Status != "failed" && st.Status != "errored") continue;
      if (!st.Stage.empty()) s_.Phase = st.Stage;
      for (const auto& evalID : st.PolicyEvaluationIDs) {
        if (evalID.empty()) continue;
        std::string kind;
        // An unreadable evaluation only loses its kind.
        if (auto ev = c_.Api().GetPolicyEvaluation(ctx_, evalID)) kind = ev->PolicyKind;
        // Unlike the evaluation itself, outcomes that cannot be fetched fail the summary.
        auto sets = c_.Api().ListPolicySetOutcomes(ctx_, evalID);
        if (!sets) return errors::Fail(Errorf("fetching policy set outcomes for %s: %w", evalID, sets.error()));
        for (const auto& set : *sets) {
          // Sets returned without attributes are skipped.
          if (!set.HasAttributes) continue;
          PolicyEvalResult r;
          r.PolicyKind = kind;
          r.PolicySetName = set.PolicySetName;
          r.Error = set.Error;
          for (const auto& o : set.Outcomes)
            r.Outcomes.push_back({o.PolicyName, o.EnforcementLevel, o.Status, o.Description, o.Output});
          s_.PolicyEvaluations.push_back(std::move(r));
        }
      }
      for (const auto& trID : st.TaskResultIDs) {
        if (trID.empty()) continue;
        auto tr = c_.Api().GetTaskResult(ctx_, trID);
        if (!tr) return errors::Fail(Errorf("fetching task result %s: %w", trID, tr.error()));
        if (!tr->HasAttributes) continue;
        s_.TaskResults.push_back(
            {tr->TaskName, tr->Status, tr->Message, tr->URL, tr->WorkspaceTaskEnforcementLevel, tr->Stage});
      }
      return {};  // only the first failing stage is examined
    }
    return {};
  }

  errors::Status readLog(const std::string& url) {
    FetchLogOptions fo;
    fo.OnProgress = opts_.OnLogProgress;
    auto text = FetchLog(ctx_, url, fo);
    if (!text) return errors::Fail(text.error());
    auto diags = ParseDiagnostics(*text);
    // Diagnostics and raw log exclude each other: raw text is kept only when no diagnostic line
    // was found, as for a plain-text log.
    if (!diags.empty()) s_.Diagnostics = std::move(diags);
    else s_.RawLog = std::move(*text);
    return {};
  }

  const context::Context& ctx_;
  Client& c_;
  RunSummary& s_;
  const SummaryOptions& opts_;
};

}  // namespace

std::string RunStatusMessage(const std::string& status) {
  static const char* const inProgress[] = {"pending", "fetching", "pre_plan_running", "queuing", "plan_queued",
                                           "planning"};
  static const char* const other[] = {
      "fetching_completed", "pre_plan_completed", "planned",       "post_plan_running",  "post_plan_completed",
      "cost_estimating",    "cost_estimated",     "policy_checking", "policy_checked",   "confirmed",
      "pre_apply_running",  "pre_apply_completed", "queuing_apply", "apply_queued",      "applying",
      "post_apply_running", "post_apply_completed", "assessing",    "assessed"};
  // In-progress statuses are tested first and share one message; a status outside both tables and
  // the named cases gives an empty string, which NewRunSummary treats as an error.
  for (const char* s : inProgress)
    if (status == s) return "Plan in progress";
  if (status == "policy_override") return "Run awaiting policy override";
  if (status == "policy_soft_failed") return "Run has soft-failed policies";
  if (status == "applied") return "Run succeeded";
  if (status == "discarded") return "Run was discarded";
  if (status == "errored") return "Run errored";
  if (status == "canceled") return "Run was canceled";
  if (status == "planned_and_finished" || status == "planned_and_saved") return "Plan complete, no apply needed";
  for (const char* s : other)
    if (status == s) return Sprintf("Run status: %s", status);
  return "";
}

errors::Result<RunSummary> NewRunSummary(const context::Context& ctx, Client& c, const std::string& runID,
                                         const SummaryOptions& opts) {
  auto run = c.Api().GetRun(ctx, runID);
  if (!run) return errors::Fail(Errorf("fetching run %s: %w", runID, run.error()));
  std::string message = RunStatusMessage(run->Status);
  if (run->Status.empty() || message.empty())
    return errors::Fail(errors::New(Sprintf("run %s has no status", runID)));
  RunSummary s;
  s.RunID = runID;
  s.Status = run->Status;
  s.Message = message;
  Assembler a(ctx, c, s, opts);
  // Any other recognized status is returned with only ID, status and message.
  if (s.Status == "policy_override" || s.Status == "policy_soft_failed") {
    if (auto st = a.policyDetails(); !st) return errors::Fail(st.error());
  } else if (s.Status == "errored") {
    if (auto st = a.diagnoseErrored(); !st) return errors::Fail(st.error());
  }
  return s;
}

std::vector<Diagnostic> ParseDiagnostics(std::string_view log) {
  std::vector<std::string_view> lines;
  std::string_view rest = trimSpace(log);
  for (;;) {
    auto nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  std::vector<Diagnostic> out;
  // The opening lines are the tool's banner, never JSON worth reading.
  if (lines.size() <= 3) return out;
  std::size_t first = 3;
  while (first < lines.size() && trimSpace(lines[first]).empty()) ++first;
  // The first non-empty line after the banner decides the format: if it is not JSON, the whole log
  // counts as plain text and no diagnostics are returned.
  if (first == lines.size() || !jsonenc::Parse(trimSpace(lines[first]))) return out;
  // Scanning restarts at index 3, skipping blank lines and dropping non-diagnostic lines one by
  // one; "b1\nb2\nb3\n{diagnostic line}" yields one diagnostic from its fourth line.
  for (std::size_t i = 3; i < lines.size(); ++i) {
    std::string_view l = trimSpace(lines[i]);
    if (l.empty()) continue;
    if (auto d = diagnosticOfLine(l)) out.push_back(std::move(*d));
  }
  return out;
}

Value ToJSON(const Diagnostic& d) {
  Value v = Value::object();
  v["severity"] = d.Severity;
  v["summary"] = d.Summary;
  v["detail"] = d.Detail;
  // Severity, summary and detail are always written, even when empty; address, range and snippet
  // only when present.
  if (!d.Address.empty()) v["address"] = d.Address;
  if (d.Range) {
    Value r = Value::object();
    r["filename"] = d.Range->Filename;
    r["start"] = locationJSON(d.Range->Start);
    r["end"] = locationJSON(d.Range->End);
    v["range"] = std::move(r);
  }
  if (d.Snippet) {
    Value s = Value::object();
    s["context"] = d.Snippet->Context ? Value(*d.Snippet->Context) : Value(nullptr);
    s["code"] = d.Snippet->Code;
    s["start_line"] = d.Snippet->StartLine;
    s["highlight_start_offset"] = d.Snippet->HighlightStartOffset;
    s["highlight_end_offset"] = d.Snippet->HighlightEndOffset;
    v["snippet"] = std::move(s);
  }
  return v;
}

Value ToJSON(const RunSummary& s) {
  Value v = Value::object();
  v["run_id"] = s.RunID;
  v["status"] = s.Status;
  v["message"] = s.Message;
  // run_id, status and message are always present; every other member appears only when non-empty.
  if (!s.Phase.empty()) v["phase"] = s.Phase;
  if (!s.Diagnostics.empty()) {
    Value a = Value::array();
    for (const auto& d : s.Diagnostics) a.push_back(ToJSON(d));
    v["diagnostics"] = std::move(a);
  }
  if (!s.RawLog.empty()) v["raw_log"] = s.RawLog;
  if (!s.PolicyCheckLog.empty()) v["policy_check_log"] = s.PolicyCheckLog;
  if (!s.PolicyCheckScope.empty()) v["policy_check_scope"] = s.PolicyCheckScope;
  if (!s.PolicyCheckStatus.empty()) v["policy_check_status"] = s.PolicyCheckStatus;
  if (!s.PolicyEvaluations.empty()) {
    Value a = Value::array();
    for (const auto& e : s.PolicyEvaluations) {
      Value ev = Value::object();
      ev["policy_kind"] = e.PolicyKind;
      ev["status"] = e.Status;
      ev["policy_set_name"] = e.PolicySetName;
      if (!e.Outcomes.empty()) {
        Value outs = Value::array();
        for (const auto& o : e.Outcomes) {
          Value ov = Value::object();
          ov["policy_name"] = o.PolicyName;
          ov["enforcement_level"] = o.EnforcementLevel;
          ov["status"] = o.Status;
          if (!o.Description.empty()) ov["description"] = o.Description;
          if (!o.Output.empty()) ov["output"] = o.Output;
          outs.push_back(std::move(ov));
        }
        ev["outcomes"] = std::move(outs);
      }
      if (!e.Error.empty()) ev["error"] = e.Error;
      a.push_back(std::move(ev));
    }
    v["policy_evaluations"] = std::move(a);
  }
  if (!s.TaskResults.empty()) {
    Value a = Value::array();
    for (const auto& t : s.TaskResults) {
      Value tv = Value::object();
      tv["task_name"] = t.TaskName;
      tv["status"] = t.Status;
      if (!t.Message.empty()) tv["message"] = t.Message;
      if (!t.URL.empty()) tv["url"] = t.URL;
      tv["enforcement_level"] = t.EnforcementLevel;
      tv["stage"] = t.Stage;
      a.push_back(std::move(tv));
    }
    v["task_results"] = std::move(a);
  }
  return v;
}

std::string RedactLogURL(std::string_view url) {
  auto cut = url.find_first_of("?#");
  std::string out(url.substr(0, cut));
  // User information before the host is a credential too.
  auto scheme = out.find("://");
  std::size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  auto slash = out.find('/', hostStart);
  // The last "@" at or before the first slash after the scheme ends the user information; an "@"
  // later in the path is left alone.
  auto at = out.rfind('@', slash == std::string::npos ? std::string::npos : slash);
  if (at != std::string::npos && at >= hostStart) out.erase(hostStart, at + 1 - hostStart);
  return out;
}

}  // namespace draxl::client
