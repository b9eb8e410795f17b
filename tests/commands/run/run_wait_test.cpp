// --wait of `run start` and `run status` through the built binary against
// the stand-in's runs that move through their states: the report and exit
// status at the end, one line per state in a pipe and one updating line at
// a terminal, --timeout, Ctrl-C, and polls that survive a dropped connection.
#include <gtest/gtest.h>

#include <thread>

#include "draxl_runner.h"
#include "standin_helper.h"
#include "text.h"

namespace draxl::testing {
namespace {

using namespace std::chrono_literals;
using standin::Reply;

// The id in "✓ run-… created." of `run start`.
std::string createdRun(const std::string& err) {
  auto p = err.find("run-");
  return p == std::string::npos ? "" : err.substr(p, err.find(' ', p) - p);
}

// The states of the "Run run-…: state (elapsed)" lines, in order.
std::vector<std::string> stateLines(const std::string& err, const std::string& run) {
  std::vector<std::string> out;
  std::string prefix = "Run " + run + ": ";
  for (auto p = err.find(prefix); p != std::string::npos; p = err.find(prefix, p + 1)) {
    auto b = p + prefix.size();
    out.push_back(err.substr(b, err.find(" (", b) - b));
  }
  return out;
}

class RunWait : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = StartStandin().release(); }
  static void TearDownTestSuite() { delete server_; }
  void SetUp() override {
    UseStandin(d_, *server_);
    // Polls a tenth of a second apart, so the moving runs' states are seen.
    d_.SetEnv("DRAXL_TEST_POLL_INTERVAL", "100");
  }

  static standin::Server* server_;
  Draxl d_;
};

standin::Server* RunWait::server_ = nullptr;

TEST_F(RunWait, StartWaitsForTheEndAndExitsAsStatusDoes) {
  struct Case {
    std::string workspace;
    int status;
    std::string report;
    std::vector<std::string> states;
  } cases[] = {
      // The confirmable states pass by: the workspace applies on its own.
      {"ws-deployauto", 0, "Run succeeded\n",
       {"pending", "planning", "planned", "cost_estimated", "apply_queued", "applying", "applied"}},
      {"ws-deploybroken", 6,
       "Error: Invalid reference\n\nA reference to \"var.missing\" was found, but no such variable exists.\n\n",
       {"pending", "planning", "errored"}},
      // Waits for someone to confirm the plan: as run status reports it.
      {"ws-deploygated", 0, "Run status: planned\n", {"pending", "planning", "planned"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.workspace);
    auto r = d_.Run({"run", "start", c.workspace, "--wait"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.report);
    std::string id = createdRun(r.err);
    ASSERT_FALSE(id.empty()) << r.err;
    EXPECT_EQ(stateLines(r.err, id), c.states) << r.err;
    // The report is what run status prints for the run now.
    auto status = d_.Run({"run", "status", id});
    EXPECT_EQ(status.out, r.out);
    EXPECT_EQ(status.status, r.status);
  }
}

TEST_F(RunWait, StatusWaitsForARunByIdOrWorkspace) {
  auto started = d_.Run({"run", "start", "ws-deploygated"});
  ASSERT_EQ(started.status, 0) << started.err;
  std::string id = createdRun(started.err);
  auto byID = d_.Run({"run", "status", id, "--wait", "--json"});
  EXPECT_EQ(byID.status, 0) << byID.err;
  // JSON output is the record alone; the waiting goes to standard error.
  EXPECT_EQ(byID.out, d_.Run({"run", "status", id, "--json"}).out);
  EXPECT_TRUE(has(byID.out, "\"status\": \"planned\"")) << byID.out;
  EXPECT_EQ(stateLines(byID.err, id).back(), "planned") << byID.err;

  auto byName = d_.Run({"run", "status", "deploy-gated", "--organization", "deploys", "--wait"});
  EXPECT_EQ(byName.status, 0) << byName.err;
  EXPECT_EQ(byName.out, "Run status: planned\n");

  // Quiet mode keeps the waiting to itself.
  auto quiet = d_.Run({"run", "status", id, "--wait", "--quiet"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, "Run status: planned\n");
}

TEST_F(RunWait, PollsSurviveADroppedConnectionAndServerErrors) {
  auto started = d_.Run({"run", "start", "ws-deployauto"});
  ASSERT_EQ(started.status, 0) << started.err;
  std::string id = createdRun(started.err);
  Reply dropped;
  dropped.drop = true;
  std::vector<Reply> replies = {dropped};
  // More server errors in a row than the client retries on its own.
  for (int i = 0; i < 6; ++i) replies.push_back(Reply::Error(503, "unavailable").WithHeader("Retry-After", "0.1"));
  server_->Script("GET", "/api/v2/runs/" + id, replies);
  auto r = d_.Run({"run", "status", id, "--wait", "--debug"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Run succeeded\n");
  EXPECT_TRUE(has(r.err, "(attempt 1 of 5): network error: ")) << r.err;
  EXPECT_TRUE(has(r.err, "Retrying in 100ms (attempt 5 of 5): server error 503")) << r.err;
  EXPECT_TRUE(has(r.err, "(attempt 2 of 5): server error 503")) << r.err;
}

TEST_F(RunWait, TimeoutGivesUpNamingTheLastState) {
  d_.UnsetEnv("DRAXL_TEST_POLL_INTERVAL");  // the polls of a user: 2 s apart
  auto start = std::chrono::steady_clock::now();
  auto r = d_.Run({"run", "start", "ws-deploystuck", "--wait", "--timeout", "3s"});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  std::string id = createdRun(r.err);
  EXPECT_TRUE(has(r.err, "ERROR: gave up waiting for run " + id + " after 3s: its last state was planning\n")) << r.err;
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 6s);
}

TEST_F(RunWait, FlagsAreChecked) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"run", "status", "run-applied", "--timeout", "3s"}, "ERROR: --timeout can only be used with --wait\n"},
      {{"run", "start", "ws-deployauto", "--timeout", "3s"}, "ERROR: --timeout can only be used with --wait\n"},
      {{"run", "status", "run-applied", "--wait", "--timeout", "0"}, "ERROR: --timeout must be more than zero\n"},
  };
  for (const auto& c : cases) {
    auto r = d_.Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  auto bad = d_.Run({"run", "status", "run-applied", "--wait", "--timeout", "soon"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(has(bad.err, "invalid argument \"soon\" for \"--timeout\" flag: invalid duration \"soon\"")) << bad.err;

  // A dry run creates nothing, so there is nothing to wait for.
  auto dry = d_.Run({"run", "start", "ws-deployauto", "--wait", "--dry-run"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.err, "DRY RUN: would create run for workspace ID ws-deployauto\n");

  // A run that already finished is reported at once.
  auto done = d_.Run({"run", "status", "run-planerr", "--wait"});
  EXPECT_EQ(done.status, 6);
  EXPECT_EQ(done.err, "Run run-planerr: errored (0s)\n");
}

TEST_F(RunWait, FlagsAreCompletedAndDocumented) {
  const std::pair<std::string, std::string> completions[] = {
      {"draxl run status run-1 --w", "--wait\n"},
      {"draxl run start ws-1 --ti", "--timeout\n"},
  };
  for (const auto& [line, want] : completions) {
    SCOPED_TRACE(line);
    Draxl d;
    d.SetEnv("COMP_LINE", line);
    auto r = d.Run({});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want);
  }
  for (const char* sub : {"status", "start"}) {
    auto help = d_.Run({"run", sub, "--help"});
    EXPECT_TRUE(has(help.err, "  --timeout=DURATION\n    Give up waiting after this long")) << help.err;
    EXPECT_TRUE(has(help.err, "  --wait\n    Wait until the run finishes")) << help.err;
  }
}

TEST_F(RunWait, TerminalShowsOneUpdatingLine) {
  auto p = d_.StartPty({"run", "start", "ws-deployauto", "--wait"});
  EXPECT_EQ(p->Wait(), 0) << p->Output();
  const std::string& out = p->Output();
  std::string id = createdRun(out);
  ASSERT_FALSE(id.empty()) << out;
  // Drawn in place after a second, never as lines of their own, and gone
  // before the report.
  EXPECT_TRUE(has(out, "\rRun " + id + ": ")) << out;
  EXPECT_FALSE(has(out, "(0s)\r\n")) << out;
  auto last = out.rfind("\rRun " + id + ": ");
  auto report = out.find("Run succeeded\r\n", last);
  ASSERT_NE(report, std::string::npos) << out;
  std::string between = out.substr(last + 1, report - last - 1);
  auto erase = between.find('\r');
  ASSERT_NE(erase, std::string::npos) << between;
  std::string drawn = between.substr(0, erase);
  EXPECT_EQ(between.substr(erase), "\r" + std::string(drawn.size(), ' ') + "\r") << between;
}

TEST_F(RunWait, InterruptEndsTheWaitWith130) {
  auto p = d_.StartPty({"run", "start", "ws-deploystuck", "--wait"});
  ASSERT_TRUE(p->Expect(": planning (")) << p->Output();
  auto start = std::chrono::steady_clock::now();
  p->Interrupt();
  EXPECT_EQ(p->Wait(10s), 130) << p->Output();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(has(p->Output(), "Operation canceled")) << p->Output();
}

}  // namespace
}  // namespace draxl::testing
