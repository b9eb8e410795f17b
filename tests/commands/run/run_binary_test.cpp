// The run commands through the built binary against the HTTPS stand-in:
// each report in pretty, Markdown and JSON form with its exit status, the
// ways of naming a run, and the run document `run start` sends.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "draxl_runner.h"
#include "standin_helper.h"
#include "text.h"

namespace draxl::testing {
namespace {

using nlohmann::json;
using standin::Reply;

class RunCommand : public ::testing::Test {
 protected:
  // `release()` takes the server out of its owning pointer so it can live in a static, which is
  // why TearDownTestSuite has to `delete` it once the whole suite is done.
  static void SetUpTestSuite() { server_ = StartStandin().release(); }
  static void TearDownTestSuite() { delete server_; }
  void SetUp() override {
    // Requests are cleared before each test so that counts such as `RequestsTo(...).size() == 1`
    // and the all-GET check in the dry-run test see only that test's traffic.
    server_->ClearRequests();
    UseStandin(d_, *server_);
  }

  // Defined at namespace scope below, because a non-inline static data member needs exactly one
  // out-of-class definition.
  static standin::Server* server_;
  Draxl d_;
};

standin::Server* RunCommand::server_ = nullptr;

TEST_F(RunCommand, StatusReportsEachStateAsLaidOut) {
  // One row per report: the run id, extra flags, the expected exit status, fragments that must
  // appear in stdout and fragments that must not; `absent` defaults to empty so most rows can
  // leave it out.
  struct Case {
    std::string run;
    std::vector<std::string> flags;
    int status;
    std::vector<std::string> present;
    std::vector<std::string> absent = {};
  } cases[] = {
      {"run-applied", {}, 0, {"Run succeeded\n"}},
      {"run-planning", {}, 0, {"Plan in progress\n"}},
      {"run-fetchdone", {}, 0, {"Run status: fetching_completed\n"}},
      {"run-planerr",
       {},
       6,
       {"╷\n│ Error: Unsupported argument\n│\n│   on main.vl line 12, in resource \"box\" \"web\":\n│     12:   size = 3\n"
        "│\n│ An argument named \"size\" is not expected here.\n╵\n╷\n│ Error: Missing required argument\n│\n"
        "│ The argument \"region\" is required, but no definition was found.\n╵\n\n"}},
      {"run-planerr",
       {"--markdown"},
       6,
       {"**Error: Unsupported argument**\n\non main.vl line 12, in resource \"box\" \"web\":\n\n```kdn\n  size = 3\n```\n"
        "\nAn argument named \"size\" is not expected here.\n\n\n---\n\n**Error: Missing required argument**\n\n"
        "The argument \"region\" is required, but no definition was found.\n"},
       {"╷", "│"}},
      {"run-earlyjson", {}, 6, {"│ Error: Kept\n"}, {"Lost one", "Lost two"}},
      {"run-plainerr", {}, 6, {"Error: something went wrong\n\nnothing structured here\n\n"}},
      {"run-applyerr", {"--markdown"}, 6, {"Error: creating box: quota exceeded\n"}},
      {"run-policyerr",
       {},
       6,
       {"Organization Policy Check:\n\nPolicy \"require-tags\" failed: resource box.web has no tags\n\n"
        "Organization Policy Check hard failed.\n"}},
      {"run-policyerr",
       {"--markdown"},
       6,
       {"## Organization Policy Check\n\n```\nPolicy \"require-tags\" failed: resource box.web has no tags\n\n```\n\n"
        "**Organization Policy Check hard failed.**\n"}},
      {"run-override", {}, 6, {"Organization Policy Check soft failed.\n"}},
      {"run-softfail",
       {"--markdown"},
       6,
       {"## Workspace Policy Check\n\n```\nAdvisory policy \"size-limit\" soft-failed\n\n```\n\n"
        "**Workspace Policy Check soft failed.**\n"},
       {"\x1b", "Results for policy set"}},
      {"run-taskerr",
       {},
       6,
       {"Policy Evaluations:\n\nOPA Policy Evaluation\n→→ Overall Result: FAILED\n"
        "  This result means that one or more OPA policies failed\n1 policies evaluated\n\n"
        "→ Policy set 1: security (1)\n  ↳ Policy name: no-public-buckets\n     | × Failed\n"
        "     | Buckets must be private\n     | bucket logs is public\n",
        "\n――――――――――――\n\n",
        "All tasks completed: 1 failed\n\n  security-scan ⸺   Failed (Mandatory)\n  2 findings\n"
        "  Details: https://scanner.example.com/r/1\n\n"
        "Error: the run failed because the run task, security-scan, is required to succeed\n\n"
        "Overall Result: Failed\n"},
       {"passed,"}},
      {"run-taskerr",
       {"--markdown"},
       6,
       {"## Policy Evaluations:\n\n### OPA Policy Evaluation\n\n**Overall Result: FAILED**\n\n1 policies evaluated\n\n"
        "**Policy set 1:** security (1)\n\n- **no-public-buckets** — Failed\n  Buckets must be private\n"
        "  - bucket logs is public\n\n\n\n---\n\n## Run Tasks\n\nAll tasks completed: 0 passed, 1 failed\n\n"
        "- **security-scan** — Failed (mandatory)\n  2 findings\n  Details: https://scanner.example.com/r/1\n\n"
        "**Error:** the run failed because the run task, security-scan, is required to succeed\n\n"
        "**Overall Result: Failed**\n"}},
      {"run-prepost",
       {},
       6,
       {"All tasks completed: 1 passed, 2 failed\n\n  unit ⸺   Passed\n\n  lint ⸺   Failed (Advisory)\n",
        "the run failed because the run task, secrets, is required to succeed"},
       {"cost"}},
      {"run-evals",
       {},
       6,
       {"Gavelock Policy Evaluation\n→→ Overall Result: ERRORED\n  policy set could not be loaded\n\n"
        "→ Policy set 1: baseline\n\nOPA Policy Evaluation\n→→ Overall Result: PASSED (with advisory)\n"
        "  This result means that all OPA policies passed and the protected behavior is allowed\n"
        "2 policies evaluated\n\n→ Policy set 2: tagging (2)\n  ↳ Policy name: has-owner\n     | Ⓘ Advisory\n"
        "  ↳ Policy name: has-team\n     | ✓ Passed\n"}},
      {"run-evals",
       {"--markdown"},
       6,
       {"### Gavelock Policy Evaluation\n\n**Overall Result: ERRORED**\n\npolicy set could not be loaded\n\n"
        "**Policy set:** baseline\n\n### OPA Policy Evaluation\n\n**Overall Result: PASSED (with advisory)**\n"}},
      // A warning frames in its own label; offsets outside the code give no
      // underline; control characters from the log never reach the terminal.
      {"run-warn",
       {},
       6,
       {"╷\n│ Warning: Deprecated attribute\n│\n│   on box.vl line 4:\n│      4:   color = 1\n",
        "│ Error: Bad value\n│\n│ Value red is not allowed.\n"},
       {"\x1b", "\a", "pwned", "Wrong shape"}},
  };
  for (const auto& c : cases) {
    // Arguments are `run status <id>` followed by the row's flags, for example `run status
    // run-planerr --markdown`.
    std::vector<std::string> args = {"run", "status", c.run};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = d_.Run(args);
    // Failure label built from the run id and the first flag only, e.g. "run-policyerr
    // --markdown", which is enough to tell the rows apart.
    std::string what = c.run + (c.flags.empty() ? "" : " " + c.flags[0]);
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.out << r.err;
    // Even when the exit status is 6, the report goes to stdout and stderr stays empty, so an
    // errored run does not look like a failing command.
    EXPECT_EQ(r.err, "") << what;
    // Each fragment is a separate substring check, so the order between the fragments of one row
    // is not checked.
    for (const auto& p : c.present) EXPECT_TRUE(has(r.out, p)) << what << ": missing\n" << p << "\nin\n" << r.out;
    // Used, for instance, to show that the Markdown form of a plan error has none of the
    // box-drawing frame characters of the pretty form.
    for (const auto& a : c.absent) EXPECT_FALSE(has(r.out, a)) << what << ": unexpected " << a << "\nin\n" << r.out;
  }
}

// The JSON form returns the parsed record and still exits with 6, just as the pretty form does.
TEST_F(RunCommand, StatusJSONIsTheRecordAndStillExitsSix) {
  auto r = d_.Run({"run", "status", "run-planerr", "--json"});
  EXPECT_EQ(r.status, 6) << r.err;
  EXPECT_EQ(r.err, "");
  // `json::parse` throws on malformed output, and that also fails the test.
  auto doc = json::parse(r.out);
  EXPECT_EQ(doc["run_id"], "run-planerr");
  EXPECT_EQ(doc["status"], "errored");
  EXPECT_EQ(doc["message"], "Run errored");
  EXPECT_EQ(doc["phase"], "plan");
  // ASSERT rather than EXPECT, because the next line indexes `[0]`, which needs the array to
  // exist.
  ASSERT_EQ(doc["diagnostics"].size(), 2u);
  // Offset 2 places the highlight after the two leading spaces of the snippet line "  size = 3",
  // which is the same "size" that the pretty form underlines in the colour test.
  EXPECT_EQ(doc["diagnostics"][0]["snippet"]["highlight_start_offset"], 2);
  EXPECT_FALSE(doc.contains("raw_log"));
  // Keys in the record's order.
  EXPECT_LT(r.out.find("\"run_id\""), r.out.find("\"status\""));
  EXPECT_LT(r.out.find("\"message\""), r.out.find("\"phase\""));

  auto ok = d_.Run({"run", "status", "run-applied", "--json"});
  EXPECT_EQ(ok.status, 0);
  // Comparing whole parsed objects ignores whitespace and key order but fails if an applied run's
  // record gains any extra key such as `phase` or `diagnostics`.
  EXPECT_EQ(json::parse(ok.out), json::parse(R"({"run_id":"run-applied","status":"applied","message":"Run succeeded"})"));

  auto raw = d_.Run({"run", "status", "run-softfail", "--json"});
  EXPECT_EQ(raw.status, 6);
  // The record keeps the service's text as it came, escape sequences included.
  EXPECT_EQ(json::parse(raw.out)["policy_check_log"],
            "===== Results for policy set: <empty policy set name> =====\n"
            "\x1b[33mAdvisory\x1b[0m policy \"size-limit\" soft-failed\n");

  // `--jq` filters the record and prints one line per result; the filtered output still carries
  // the run's exit status of 6.
  auto jq = d_.Run({"run", "status", "run-taskerr", "--jq", ".task_results[].task_name"});
  EXPECT_EQ(jq.status, 6);
  EXPECT_EQ(jq.out, "security-scan\n");
}

TEST_F(RunCommand, PrettyOutputKeepsOnlyColourSequencesOfLogs) {
  // Forces colour even though the runner captures stdout through a pipe, so the test can see which
  // escape sequences pass through.
  d_.SetEnv("CLICOLOR_FORCE", "1");
  auto r = d_.Run({"run", "status", "run-softfail"});
  EXPECT_EQ(r.status, 6);
  // The SGR colour codes from the policy log are kept, while the log's "Results for policy set"
  // header line is dropped.
  EXPECT_TRUE(has(r.out, "\x1b[33mAdvisory\x1b[0m policy \"size-limit\" soft-failed\n")) << r.out;
  EXPECT_FALSE(has(r.out, "Results for policy set")) << r.out;
  auto w = d_.Run({"run", "status", "run-warn"});
  EXPECT_EQ(w.status, 6);
  // The clear-screen (`ESC[2J`) and window-title (`ESC]0;`) sequences that come from the warning
  // log are stripped even with colour forced.
  EXPECT_FALSE(has(w.out, "\x1b[2J")) << w.out;
  EXPECT_FALSE(has(w.out, "\x1b]0;")) << w.out;
  EXPECT_FALSE(has(w.out, "\x1b[4m")) << w.out;  // no underline for offsets outside the code
  // The exit status is not rechecked here; only the underline around the highlighted range
  // matters.
  auto e = d_.Run({"run", "status", "run-planerr"});
  EXPECT_TRUE(has(e.out, "\x1b[4msize\x1b[0m")) << e.out;  // the highlighted range
}

// Covers the ways of naming a run: by run id, by workspace id, and by workspace name together with
// an organization from the flag or from `DRAXL_ORGANIZATION`. Exit status 1 means a usage or
// lookup error and 2 means not found.
TEST_F(RunCommand, StatusFindsRunsByWorkspace) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string err;
  } cases[] = {
      {{"ws-webstaging"}, {}, 6, ""},
      {{"web-staging", "--organization", "acme"}, {}, 6, ""},
      {{"web-staging"}, {{"DRAXL_ORGANIZATION", "acme"}}, 6, ""},
      {{"ws-webprod"}, {}, 0, ""},
      {{"web-staging"}, {}, 1, "--organization is required when specifying a workspace name"},
      {{"ws-apiprod"}, {}, 1, "no current run for workspace ws-apiprod"},
      {{"run-doesnotexist"}, {}, 2, "Resource or path not found"},
      {{"nope", "--organization", "acme"}, {}, 2, "Resource or path not found"},
  };
  for (const auto& c : cases) {
    // A fresh runner per row, so `DRAXL_ORGANIZATION` set for one row cannot satisfy the
    // "--organization is required" row that follows.
    Draxl d;
    UseStandin(d, *server_);
    for (const auto& [k, v] : c.env) d.SetEnv(k, v);
    std::vector<std::string> args = {"run", "status"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = d.Run(args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.err;
    // An empty expected `err` means stderr is not checked for that row.
    if (!c.err.empty()) EXPECT_TRUE(has(r.err, c.err)) << r.err;
  }
  // With no run or workspace argument, the result is a usage error with exit status 1.
  auto usage = d_.Run({"run", "status"});
  EXPECT_EQ(usage.status, 1);
}

TEST_F(RunCommand, OrganizationFallsBackToTheLocalCloudBlock) {
  TempDir dir;
  // A temporary `main.vl` whose cloud block names organization acme and workspace web-staging.
  std::ofstream(dir.path() / "main.vl")
      << "vorlent {\n  cloud {\n    organization = \"acme\"\n    workspaces { name = \"web-staging\" }\n  }\n}\n";
  // The binary runs from the temporary directory, so it finds the cloud block there instead of
  // needing `--organization`.
  d_.SetCwd(dir.path());
  auto status = d_.Run({"run", "status", "web-staging"});
  // Exit status 6 and the plan error report show that the name resolved to a workspace whose
  // current run is the plan-error run.
  EXPECT_EQ(status.status, 6) << status.err;
  EXPECT_TRUE(has(status.out, "Error: Unsupported argument")) << status.out;
  auto start = d_.Run({"run", "start", "web-staging", "--dry-run"});
  EXPECT_EQ(start.status, 0) << start.err;
  // The dry run resolves the same name to the workspace id ws-webstaging, and its notice goes to
  // stderr.
  EXPECT_EQ(start.err, "DRY RUN: would create run for workspace ID ws-webstaging\n");
  // The flag wins over the cloud block.
  auto other = d_.Run({"run", "status", "web-staging", "--organization", "globex"});
  EXPECT_EQ(other.status, 2) << other.err;
}

TEST_F(RunCommand, LogFailuresNameNoCredentials) {
  auto r = d_.Run({"run", "status", "run-logforbidden", "--debug"});
  // A log that cannot be fetched is a plain failure with exit status 1, not the errored-run status
  // 6.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "fetching log: HTTP 403")) << r.err;
  EXPECT_TRUE(has(r.err, "/_logs/forbidden-plan")) << r.err;  // the debug line names the address...
  EXPECT_FALSE(has(r.err, "LOGSECRET")) << r.err;            // ...without its query
  // Nothing partial reaches stdout when the log fetch fails.
  EXPECT_EQ(r.out, "");
}

TEST_F(RunCommand, StatusSampleNeedsNoTokenAndShowsEverySection) {
  Draxl d;  // no stand-in, no token
  auto pretty = d.Run({"run", "status-sample"});
  EXPECT_EQ(pretty.status, 0) << pretty.err;
  // Exactly three separators in the pretty form, one between each pair of the sample's sections.
  EXPECT_EQ(count(pretty.out, "――――――――――――"), 3u);
  EXPECT_TRUE(has(pretty.out, "│      2:   ami = var.does_not_exist\n"));
  auto md = d.Run({"run", "status-sample", "--markdown"});
  EXPECT_EQ(md.status, 0);
  EXPECT_EQ(count(md.out, "\n---\n"), 4u);  // between the two diagnostics and the four sections
  for (const char* s : {"**Error: Reference to undeclared input variable**", "## Organization Policy Check",
                        "## Policy Evaluations:", "## Run Tasks"})
    EXPECT_TRUE(has(md.out, s)) << s;
  auto js = d.Run({"run", "status-sample", "--json"});
  EXPECT_EQ(js.status, 0);
  auto doc = json::parse(js.out);
  EXPECT_EQ(doc["run_id"], "run-sample000000000000");
  EXPECT_EQ(doc["phase"], "post_plan");
  // Accepts either a null `snippet` or no `snippet` key at all for the second diagnostic, so both
  // ways of leaving it out pass.
  EXPECT_TRUE(doc["diagnostics"][1]["snippet"].is_null() || !doc["diagnostics"][1].contains("snippet"));
  // ".[" is not a valid jq expression, so the command must fail rather than print the unfiltered
  // record.
  auto bad = d.Run({"run", "status-sample", "--jq", ".["});
  EXPECT_NE(bad.status, 0);
  // Hidden from the group's help.
  auto help = d.Run({"run", "--help"});
  // Both streams are searched because help text may be written to either one.
  EXPECT_FALSE(has(help.out + help.err, "status-sample"));
}

// Both rows target ws-webprod, once by id and once by name and organization; the POST body is
// compared as exact text.
TEST_F(RunCommand, StartSendsExactlyTheRunDocument) {
  struct Case {
    std::vector<std::string> args;
    // Exact JSON text of the run's attributes: `debugging-mode` appears only when its flag is
    // given, and it comes after `plan-only`, so the text comparison fixes the key order.
    std::string attributes;
  } cases[] = {
      {{"ws-webprod"}, R"({"allow-empty-apply":false,"message":"","plan-only":false})"},
      {{"web-prod", "--organization", "acme", "--message", "deploy <v2> & more", "--plan-only", "--allow-empty-apply",
        "--debugging-mode"},
       R"({"allow-empty-apply":true,"message":"deploy <v2> & more","plan-only":true,"debugging-mode":true})"},
  };
  for (const auto& c : cases) {
    // Cleared per row so `posts` holds only this row's POST.
    server_->ClearRequests();
    std::vector<std::string> args = {"run", "start"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = d_.Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // `run start` prints nothing on stdout; its confirmation goes to stderr.
    EXPECT_EQ(r.out, "");
    auto posts = server_->RequestsTo("/api/v2/runs");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].Header("Content-Type"), "application/vnd.api+json");
    // The message "deploy <v2> & more" must appear unescaped, so `<`, `>` and `&` are sent as
    // themselves.
    EXPECT_EQ(posts[0].body, R"({"data":{"attributes":)" + c.attributes +
                                 R"(,"relationships":{"workspace":{"data":{"id":"ws-webprod","type":"workspaces"}}}}})");
    auto created = server_->WithStore([](standin::Store& s) {
      std::string last;
      for (auto* run : s.List("runs", "workspaces/ws-webprod")) last = (*run)["id"];
      return last;
    });
    EXPECT_TRUE(has(r.err, "✓ " + created + " created. You can monitor the status of the run using:\n\n$ draxl run "
                                              "status " + created + "\n\nor by visiting https://" + server_->Host() +
                                              "/app/acme/workspaces/web-prod/runs/" + created + "\n\n"))
        << r.err;
  }
}

TEST_F(RunCommand, StartShowsServiceNamesAsPlainText) {
  // Adds a workspace whose name contains template-like braces, quotes and an escape sequence
  // ending in BEL.
  server_->WithStore([](standin::Store& s) {
    s.Add("workspaces",
          {{"id", "ws-oddname"},
           {"attributes", {{"name", "odd{{ Bold \"x\" }}\x1b]0;title\x07name"}}},
           {"relationships", {{"organization", {{"data", {{"id", "acme"}, {"type", "organizations"}}}}}}}},
          "organizations/acme");
  });
  auto r = d_.Run({"run", "start", "ws-oddname"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The braces and quotes come through literally, while the escape sequence and everything up to
  // its BEL are removed from the name in the address.
  EXPECT_TRUE(has(r.err, "/app/acme/workspaces/odd{{ Bold \"x\" }}name/runs/run-")) << r.err;
  EXPECT_FALSE(has(r.err, "\x1b")) << r.err;
}

TEST_F(RunCommand, StartDryRunLooksUpButCreatesNothing) {
  auto r = d_.Run({"run", "start", "web-prod", "--organization", "acme", "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "DRY RUN: would create run for workspace ID ws-webprod\n");
  EXPECT_EQ(r.out, "");
  // Exactly one GET resolves the workspace name during the dry run.
  EXPECT_EQ(server_->RequestsTo("/api/v2/organizations/acme/workspaces/web-prod").size(), 1u);
  auto wrong = d_.Run({"run", "start", "nope", "--organization", "acme", "--dry-run"});
  // An unknown workspace is still a not-found under `--dry-run`.
  EXPECT_EQ(wrong.status, 2);
  // Every request recorded in this test was a GET, so neither dry run wrote anything.
  for (const auto& q : server_->Requests()) EXPECT_EQ(q.method, "GET") << q.path;
}

TEST_F(RunCommand, StartQuietAndFailures) {
  auto quiet = d_.Run({"run", "start", "ws-apiprod", "--quiet"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out + quiet.err, "");
  EXPECT_EQ(server_->RequestsTo("/api/v2/runs").size(), 1u);

  // Only the next POST to /api/v2/runs gets this 422 answer.
  server_->Script("POST", "/api/v2/runs", {Reply::Error(422, "invalid", "Workspace is locked")});
  auto refused = d_.Run({"run", "start", "ws-webprod"});
  EXPECT_EQ(refused.status, 1);
  // The service's detail text reaches the user, and the refusal maps to exit status 1.
  EXPECT_TRUE(has(refused.err, "Workspace is locked")) << refused.err;

  // A workspace name with no organization from a flag, the environment or a cloud block cannot be
  // resolved.
  auto noOrg = d_.Run({"run", "start", "web-prod"});
  EXPECT_NE(noOrg.status, 0);
  auto usage = d_.Run({"run", "start"});
  EXPECT_EQ(usage.status, 1);
}

}  // namespace
}  // namespace draxl::testing
