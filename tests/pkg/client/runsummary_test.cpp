// Run summary assembly against the in-process stand-in: each reported state,
// which requests it takes, the log download's bounds, and the parsing of
// structured logs.
#include "pkg/client/runsummary.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/context/context.h"
#include "lib/ioutil/ioutil.h"
#include "pkg/client/client.h"
#include "pkg/logging/logging.h"
#include "log_capture.h"
#include "standin_helper.h"

namespace draxl::client {
namespace {

using namespace std::chrono_literals;
using standin::Reply;

// One standin::Server serves the whole suite; each test gets a fresh Client and an empty request
// record, so request counts below start at zero.
class RunSummaryTest : public ::testing::Test {
 protected:
  // The server is released into a raw static pointer and deleted in TearDownTestSuite, so it
  // outlives every test in the suite.
  static void SetUpTestSuite() { server_ = testing::StartStandin().release(); }
  static void TearDownTestSuite() { delete server_; }
  void SetUp() override {
    // Cleared before the client is built so only requests made by the test itself are counted.
    server_->ClearRequests();
    // Built with empty options; a failure ends the test here through ASSERT_TRUE.
    auto c = New(context::Context::Background(), server_->BaseURL(), server_->Token(), {});
    ASSERT_TRUE(c) << c.error().Text();
    client_ = *c;
  }

  errors::Result<RunSummary> summary(const std::string& runID) {
    return NewRunSummary(context::Context::Background(), *client_, runID);
  }

  // Counts recorded requests whose path starts with prefix; used to prove a step made no call at
  // all.
  size_t requestsUnder(const std::string& prefix) {
    size_t n = 0;
    // starts_with yields a bool, added as 0 or 1.
    for (const auto& r : server_->Requests()) n += r.path.starts_with(prefix);
    return n;
  }

  static standin::Server* server_;
  std::shared_ptr<Client> client_;
};

// Null until SetUpTestSuite runs.
standin::Server* RunSummaryTest::server_ = nullptr;

// For these statuses only the run itself is fetched, Phase stays empty, and a status with no
// message of its own falls back to "Run status: <status>".
TEST_F(RunSummaryTest, StatusesWithoutDiagnosisTakeOneRequest) {
  struct Case {
    std::string run, status, message;
  } cases[] = {
      {"run-planning", "planning", "Plan in progress"},
      {"run-fetchdone", "fetching_completed", "Run status: fetching_completed"},
      {"run-applied", "applied", "Run succeeded"},
  };
  for (const auto& c : cases) {
    // Cleared per case because all three summaries share one test's SetUp.
    server_->ClearRequests();
    auto s = summary(c.run);
    ASSERT_TRUE(s) << c.run << ": " << s.error().Text();
    EXPECT_EQ(s->RunID, c.run);
    EXPECT_EQ(s->Status, c.status);
    EXPECT_EQ(s->Message, c.message);
    EXPECT_EQ(s->Phase, "");
    EXPECT_EQ(server_->Requests().size(), 1u) << c.run;
  }
}

// An errored plan leads to its log being downloaded and parsed; the first diagnostic carries a
// range and a snippet, the second has no range, so both stay optional.
TEST_F(RunSummaryTest, ErroredPlanWithStructuredLog) {
  auto s = summary("run-planerr");
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->Message, "Run errored");
  EXPECT_EQ(s->Phase, "plan");
  ASSERT_EQ(s->Diagnostics.size(), 2u);
  const auto& d = s->Diagnostics[0];
  EXPECT_EQ(d.Summary, "Unsupported argument");
  ASSERT_TRUE(d.Range);
  EXPECT_EQ(d.Range->Start.Line, 12);
  EXPECT_EQ(d.Range->End.Byte, 214);
  ASSERT_TRUE(d.Snippet);
  EXPECT_EQ(d.Snippet->Context.value_or(""), "resource \"box\" \"web\"");
  EXPECT_EQ(d.Snippet->HighlightEndOffset, 6);
  EXPECT_FALSE(s->Diagnostics[1].Range);
  // RawLog stays empty once diagnostics were parsed from the log.
  EXPECT_EQ(s->RawLog, "");
  // The log is fetched without the token.
  auto logs = server_->RequestsTo("/_logs/plan-planerr");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_FALSE(logs[0].HasHeader("Authorization"));
}

// By the fourth-line rule of ParseDiagnostics, diagnostics on lines two and three are skipped and
// only "Kept" remains.
TEST_F(RunSummaryTest, JSONStartingOnLineTwoLosesItsFirstDiagnostics) {
  auto s = summary("run-earlyjson");
  ASSERT_TRUE(s) << s.error().Text();
  ASSERT_EQ(s->Diagnostics.size(), 1u);
  EXPECT_EQ(s->Diagnostics[0].Summary, "Kept");
}

// When the log yields no diagnostics the whole text, blank line included, is kept in RawLog.
TEST_F(RunSummaryTest, PlainLogIsKeptWhole) {
  auto s = summary("run-plainerr");
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->Phase, "plan");
  EXPECT_TRUE(s->Diagnostics.empty());
  EXPECT_EQ(s->RawLog, "Error: something went wrong\n\nnothing structured here\n");
}

// A hard-failed policy check is reported from the check's own output; neither a log nor the apply
// is requested.
TEST_F(RunSummaryTest, HardFailedPolicyCheckFetchesNoLog) {
  auto s = summary("run-policyerr");
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->Phase, "policy_check");
  EXPECT_EQ(s->PolicyCheckStatus, "hard_failed");
  EXPECT_EQ(s->PolicyCheckScope, "organization");
  EXPECT_NE(s->PolicyCheckLog.find("require-tags"), std::string::npos);
  EXPECT_EQ(requestsUnder("/_logs/"), 0u);
  EXPECT_EQ(requestsUnder("/api/v2/applies/"), 0u);
}

// A failed post_plan stage reports its task results and policy evaluations, and the summary ends
// there with no apply or log request.
TEST_F(RunSummaryTest, FailedTaskStageStopsBeforeTheApply) {
  auto s = summary("run-taskerr");
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->Phase, "post_plan");
  ASSERT_EQ(s->TaskResults.size(), 1u);
  EXPECT_EQ(s->TaskResults[0].TaskName, "security-scan");
  EXPECT_EQ(s->TaskResults[0].EnforcementLevel, "mandatory");
  ASSERT_EQ(s->PolicyEvaluations.size(), 1u);
  EXPECT_EQ(s->PolicyEvaluations[0].PolicyKind, "opa");
  EXPECT_EQ(s->PolicyEvaluations[0].Outcomes.at(0).Output, std::vector<std::string>{"bucket logs is public"});
  EXPECT_EQ(requestsUnder("/api/v2/applies/"), 0u);
  EXPECT_EQ(requestsUnder("/_logs/"), 0u);
}

// With both a pre_plan and a post_plan stage present, pre_plan is reported and all three task
// results come from that stage alone.
TEST_F(RunSummaryTest, PrePlanStageIsReportedBeforePostPlan) {
  auto s = summary("run-prepost");
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->Phase, "pre_plan");
  ASSERT_EQ(s->TaskResults.size(), 3u);
  for (const auto& t : s->TaskResults) EXPECT_EQ(t.Stage, "pre_plan");
}

// An errored apply reads the apply log once; its plain text lands in RawLog.
TEST_F(RunSummaryTest, ErroredApplyReadsTheApplyLog) {
  auto s = summary("run-applyerr");
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->Phase, "apply");
  EXPECT_EQ(s->RawLog, "Error: creating box: quota exceeded\n");
  EXPECT_EQ(server_->RequestsTo("/_logs/apply-applyerr").size(), 1u);
}

// A soft-failed check never asks for task stages; an awaiting-override run is reported from its
// post_plan policy evaluations, one of which carries an Error.
TEST_F(RunSummaryTest, PolicyDetailsOfOverrideAndSoftFail) {
  auto soft = summary("run-softfail");
  ASSERT_TRUE(soft) << soft.error().Text();
  EXPECT_EQ(soft->Message, "Run has soft-failed policies");
  EXPECT_EQ(soft->Phase, "policy_check");
  EXPECT_EQ(soft->PolicyCheckStatus, "soft_failed");
  EXPECT_EQ(soft->PolicyCheckScope, "workspace");
  EXPECT_EQ(requestsUnder("/api/v2/runs/run-softfail/task-stages"), 0u);

  auto evals = summary("run-evals");
  ASSERT_TRUE(evals) << evals.error().Text();
  EXPECT_EQ(evals->Message, "Run awaiting policy override");
  EXPECT_EQ(evals->Phase, "post_plan");
  ASSERT_EQ(evals->PolicyEvaluations.size(), 2u);
  EXPECT_EQ(evals->PolicyEvaluations[0].PolicyKind, "gavelock");
  EXPECT_EQ(evals->PolicyEvaluations[0].Error, "policy set could not be loaded");
  // An output that is not a list gives no output lines.
  EXPECT_TRUE(evals->PolicyEvaluations[1].Outcomes.at(0).Output.empty());
}

// A 404 on one evaluation does not fail the summary: only that entry's PolicyKind is empty, while
// its PolicySetName is still filled.
TEST_F(RunSummaryTest, UnreadableEvaluationOnlyLosesItsKind) {
  server_->Script("GET", "/api/v2/policy-evaluations/poleval-advisory", {Reply::Error(404, "not found")});
  auto s = summary("run-evals");
  ASSERT_TRUE(s) << s.error().Text();
  ASSERT_EQ(s->PolicyEvaluations.size(), 2u);
  EXPECT_EQ(s->PolicyEvaluations[1].PolicyKind, "");
  EXPECT_EQ(s->PolicyEvaluations[1].PolicySetName, "tagging");
}

// Each case scripts a 422 on one step; the error must start with that step's context and still
// expose the APIError through the wrapping. The last case scripts nothing and relies on the run's
// log answering 403.
TEST_F(RunSummaryTest, FailuresEndTheAssemblyWithTheirContext) {
  struct Case {
    std::string run, method, path;
    Reply reply;
    std::string text;
  } cases[] = {
      {"run-planerr", "GET", "/api/v2/runs/run-planerr/plan", Reply::Error(422, "boom"), "fetching plan for run run-planerr: "},
      {"run-policyerr", "GET", "/api/v2/runs/run-policyerr/policy-checks", Reply::Error(422, "boom"),
       "fetching policy checks for run run-policyerr: "},
      {"run-policyerr", "GET", "/api/v2/policy-checks/polchk-hardfail/output", Reply::Error(422, "boom"),
       "fetching policy check output for polchk-hardfail: "},
      {"run-taskerr", "GET", "/api/v2/runs/run-taskerr/task-stages", Reply::Error(422, "boom"),
       "fetching task stages for run run-taskerr: "},
      {"run-taskerr", "GET", "/api/v2/policy-evaluations/poleval-taskerr/policy-set-outcomes",
       Reply::Error(422, "boom"), "fetching policy set outcomes for poleval-taskerr: "},
      {"run-taskerr", "GET", "/api/v2/task-results/taskrs-scan", Reply::Error(422, "boom"),
       "fetching task result taskrs-scan: "},
      {"run-applyerr", "GET", "/api/v2/applies/apply-applyerr", Reply::Error(422, "boom"),
       "fetching apply apply-applyerr: "},
      {"run-logforbidden", "", "", {}, "fetching log: HTTP 403"},
  };
  for (auto& c : cases) {
    if (!c.method.empty()) server_->Script(c.method, c.path, {c.reply});
    auto s = summary(c.run);
    // Checked per case, so a step that swallowed the error would fail here.
    ASSERT_FALSE(s) << c.run << " " << c.path;
    EXPECT_TRUE(s.error().Text().starts_with(c.text)) << s.error().Text();
    // Not checked for the log case, whose 403 comes from the log download and not from an API
    // call.
    if (!c.method.empty()) {
      EXPECT_NE(s.error().As<APIError>(), nullptr) << s.error().Text();
    }
  }
}

// A missing run keeps ErrNotFound identity through the "fetching run" wrap.
TEST_F(RunSummaryTest, MissingRunKeepsNotFound) {
  auto s = summary("run-doesnotexist");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrNotFound));
  EXPECT_TRUE(s.error().Text().starts_with("fetching run run-doesnotexist: ")) << s.error().Text();
}

// Records added straight to the store: an errored plan with no log URL, an errored run whose plan
// finished but which has no apply relationship, and a run with an unknown status.
TEST_F(RunSummaryTest, ShapesTheServiceShouldNotSendAreReported) {
  server_->WithStore([](standin::Store& st) {
    auto run = [&](const std::string& id, const std::string& status, const std::string& plan) {
      standin::json r = {{"id", id}, {"attributes", {{"status", status}}}};
      // The plan relationship is added only when a plan id is given, so run-oddstatus has none.
      if (!plan.empty()) r["relationships"]["plan"] = {{"data", {{"id", plan}, {"type", "plans"}}}};
      st.Add("runs", r);
    };
    st.Add("plans", {{"id", "plan-nolog"}, {"attributes", {{"status", "errored"}}}});
    run("run-nolog", "errored", "plan-nolog");
    st.Add("plans", {{"id", "plan-noapply"}, {"attributes", {{"status", "finished"}}}});
    run("run-noapply", "errored", "plan-noapply");
    run("run-oddstatus", "exploded", "");
  });
  struct Case {
    std::string run, text;
  } cases[] = {
      {"run-nolog", "plan for run run-nolog has no log URL"},
      {"run-noapply", "run run-noapply has no apply relationship"},
      {"run-oddstatus", "run run-oddstatus has no status"},
  };
  // These errors are compared whole: no step prefix is added before the text.
  for (const auto& c : cases) {
    auto s = summary(c.run);
    ASSERT_FALSE(s) << c.run;
    EXPECT_EQ(s.error().Text(), c.text);
  }
}

// The reply is held back 10s while the fetch allows 500ms; the call must fail well within 5s as a
// NetworkError, and the error text must not contain the query's signature.
TEST_F(RunSummaryTest, StalledLogDownloadEndsAtItsTimeLimit) {
  server_->Script("GET", "/_logs/plan-stalled", {Reply::Status(200, "late\n").After(10s)});
  auto start = std::chrono::steady_clock::now();
  auto log = FetchLog(context::Context::Background(), server_->BaseURL() + "/_logs/plan-stalled?sig=LOGSECRET0002",
                      {.Timeout = 500ms});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(log);
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(log.error().Text().starts_with("fetching log: ")) << log.error().Text();
  EXPECT_NE(log.error().As<NetworkError>(), nullptr);
  EXPECT_EQ(log.error().Text().find("LOGSECRET"), std::string::npos) << log.error().Text();
}

// A second thread cancels the context after 300ms while the run's log download stalls; the summary
// must end with context::Canceled in under 3s.
TEST_F(RunSummaryTest, InterruptEndsTheLogDownloadAtOnce) {
  server_->Script("GET", "/_logs/plan-stalled", {Reply::Status(200, "late\n").After(10s)});
  auto [ctx, cancel] = context::WithCancel(context::Context::Background());
  // cancel is copied into the thread, which is joined before any assertion so it never outlives
  // the test.
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(300ms);
    c();
  });
  auto start = std::chrono::steady_clock::now();
  auto s = NewRunSummary(ctx, *client_, "run-logstalled");
  auto took = std::chrono::steady_clock::now() - start;
  t.join();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(context::Canceled)) << s.error().Text();
  EXPECT_LT(took, 3s);
}

// With MaxBytes 64 an oversized log fails with "reading log body: " instead of returning a cut
// text. The plain log, "Error: something went wrong\n\nnothing structured here\n", is 28 + 1 + 24
// = 53 bytes and fits.
TEST_F(RunSummaryTest, OversizedLogIsRefusedNotTruncated) {
  auto log = FetchLog(context::Context::Background(), server_->BaseURL() + "/_logs/plan-planerr", {.MaxBytes = 64});
  ASSERT_FALSE(log);
  EXPECT_TRUE(log.error().Text().starts_with("reading log body: ")) << log.error().Text();
  auto whole = FetchLog(context::Context::Background(), server_->BaseURL() + "/_logs/plan-plainerr", {.MaxBytes = 64});
  ASSERT_TRUE(whole) << whole.error().Text();
}

TEST_F(RunSummaryTest, LogAddressQueryNeverReachesTheLog) {
  // Captures every log record at Trace level so the check can see what was written about the
  // request.
  testing::LogCapture captured(log::Level::Trace);
  auto log = FetchLog(captured.ctx, server_->BaseURL() + "/_logs/forbidden-plan?sig=LOGSECRET0001");
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error().Text(), "fetching log: HTTP 403");
  EXPECT_NE(captured.Text().find("/_logs/forbidden-plan"), std::string::npos) << captured.Text();
  // The captured output names the log path but never the query; the 403 error itself carries no
  // address at all.
  EXPECT_EQ(captured.Text().find("LOGSECRET"), std::string::npos) << captured.Text();
}

// Addresses that are not http or https are refused before any request, still with the "fetching
// log: " prefix.
TEST(RunSummaryLog, OnlyWebAddressesAreFetched) {
  for (std::string url : {"file:///etc/passwd", "ftp://example.com/log", "/relative/log"}) {
    auto log = FetchLog(context::Context::Background(), url);
    ASSERT_FALSE(log) << url;
    EXPECT_TRUE(log.error().Text().starts_with("fetching log: ")) << log.error().Text();
  }
  // RedactLogURL drops the user info, the query and the fragment, keeping scheme, host and path.
  EXPECT_EQ(RedactLogURL("https://user:pw@logs.example.com/a/b?sig=1#f"), "https://logs.example.com/a/b");
}

// The log is trimmed of surrounding space and its first three lines skipped; from line four, blank
// lines are passed over, the first non-empty one must be JSON or nothing is read, and later
// non-JSON lines are skipped. Only "diagnostic" entries with a diagnostic object count, and a
// wrongly typed member drops its whole line.
TEST(ParseDiagnostics, ReadsOnlyJSONLinesFromTheFourth) {
  const std::string diag =
      R"({"@level":"error","type":"diagnostic","diagnostic":{"severity":"error","summary":"S","detail":"D"}})";
  const std::string warn =
      R"({"type":"diagnostic","diagnostic":{"severity":"warning","summary":"W","detail":"","address":"a.b"}})";
  struct Case {
    std::string name, log;
    std::vector<std::string> summaries;
  } cases[] = {
      {"three lines only", "a\nb\n" + diag, {}},
      {"json from line two", "a\n" + diag + "\n" + diag + "\n" + warn, {"W"}},
      {"banner then two", "a\nb\nc\n" + diag + "\n" + warn + "\n", {"S", "W"}},
      {"blank lines skipped", "a\nb\nc\n\n   \n" + diag + "\n\n" + warn, {"S", "W"}},
      {"first non-empty not json", "a\nb\nc\nplain\n" + diag, {}},
      {"later non-json skipped", "a\nb\nc\n" + diag + "\nplain\n" + warn, {"S", "W"}},
      {"other types ignored", "a\nb\nc\n{\"type\":\"version\"}\n{\"type\":\"diagnostic\"}\n" + warn, {"W"}},
      {"wrong member type skips the line",
       "a\nb\nc\n" + diag + "\n" +
           R"({"type":"diagnostic","diagnostic":{"summary":"X","range":{"start":{"line":"one"}}}})" + "\n" +
           R"({"type":"diagnostic","diagnostic":{"summary":"Y","snippet":{"start_line":1.5}}})" + "\n" +
           R"({"@level":3,"type":"diagnostic","diagnostic":{"summary":"Z"}})",
       {"S"}},
      {"surrounding space trimmed", "\n\n  a\nb\nc\n" + diag + "  \r\n\n", {"S"}},
      {"windows line ends", "a\r\nb\r\nc\r\n" + diag + "\r\n" + warn + "\r\n", {"S", "W"}},
  };
  // Compares only summaries, in log order, so each case shows which lines were kept.
  for (const auto& c : cases) {
    auto ds = ParseDiagnostics(c.log);
    std::vector<std::string> got;
    for (const auto& d : ds) got.push_back(d.Summary);
    EXPECT_EQ(got, c.summaries) << c.name;
  }
}

// Keys follow the record's field order; empty top-level fields are left out, while nested records
// keep some empty strings, such as detail, policy_kind and status, and write an absent snippet
// context as null.
TEST(RunSummaryJSON, KeysInRecordOrderAndEmptyOnesLeftOut) {
  RunSummary s;
  s.RunID = "run-1";
  s.Status = "errored";
  s.Message = "Run errored";
  // An indent of -1 yields compact output with no spaces or line breaks.
  auto minimal = jsonenc::Encode(ToJSON(s), {.indent = -1});
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, R"({"run_id":"run-1","status":"errored","message":"Run errored"})");

  Diagnostic d;
  d.Severity = "error";
  d.Summary = "S";
  d.Snippet = DiagnosticSnippet{std::nullopt, "x", 1, 0, 1};
  s.Phase = "plan";
  s.Diagnostics = {d};
  // The empty outcomes and error are left out of the encoded evaluation, while policy_kind and
  // status stay as "".
  s.PolicyEvaluations = {PolicyEvalResult{"", "", "set", {}, ""}};
  s.TaskResults = {TaskResult{"t", "passed", "", "", "", ""}};
  auto full = jsonenc::Encode(ToJSON(s), {.indent = -1});
  ASSERT_TRUE(full);
  EXPECT_EQ(*full,
            R"({"run_id":"run-1","status":"errored","message":"Run errored","phase":"plan","diagnostics":[)"
            R"({"severity":"error","summary":"S","detail":"","snippet":{"context":null,"code":"x","start_line":1,)"
            R"("highlight_start_offset":0,"highlight_end_offset":1}}],"policy_evaluations":[{"policy_kind":"",)"
            R"("status":"","policy_set_name":"set"}],"task_results":[{"task_name":"t","status":"passed",)"
            R"("enforcement_level":"","stage":""}]})");
}

}  // namespace
}  // namespace draxl::client
