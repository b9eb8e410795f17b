// The default data set. Identifiers are fixed so tests can name them; add
// new seed data here (see README.md in this folder).
#include "tools/standin/standin.h"

#include <cinttypes>
#include <cstdio>

namespace draxl::standin {

namespace {

// A to-one relationship: {"data": {"id", "type"}}, as stored under a resource's relationships.
json rel(const std::string& type, const std::string& id) { return {{"data", {{"id", id}, {"type", type}}}}; }

// A to-many relationship. Its data is an array, empty rather than null when ids is empty, so a run
// with no checks still carries an empty list.
json rels(const std::string& type, const std::vector<std::string>& ids) {
  json d = json::array();
  for (const auto& id : ids) d.push_back({{"id", id}, {"type", type}});
  return {{"data", d}};
}

// A plan log that mixes plain lines with JSON lines. One diagnostic has a range and a snippet
// whose highlight offsets 2 to 6 in "  size = 3" cover "size". The other has only a summary and a
// detail.
const char* kStructuredPlanLog =
    "Vorlent v1.9.0\n"
    "on linux_amd64\n"
    "Initializing plugins and modules...\n"
    "{\"@level\":\"info\",\"@message\":\"Vorlent 1.9.0\",\"type\":\"version\"}\n"
    "{\"@level\":\"error\",\"@message\":\"Error: Unsupported argument\",\"type\":\"diagnostic\","
    "\"diagnostic\":{\"severity\":\"error\",\"summary\":\"Unsupported argument\","
    "\"detail\":\"An argument named \\\"size\\\" is not expected here.\",\"range\":{\"filename\":\"main.vl\","
    "\"start\":{\"line\":12,\"column\":3,\"byte\":210},\"end\":{\"line\":12,\"column\":7,\"byte\":214}},"
    "\"snippet\":{\"context\":\"resource \\\"box\\\" \\\"web\\\"\",\"code\":\"  size = 3\",\"start_line\":12,"
    "\"highlight_start_offset\":2,\"highlight_end_offset\":6}}}\n"
    "{\"@level\":\"error\",\"@message\":\"Error: Missing required argument\",\"type\":\"diagnostic\","
    "\"diagnostic\":{\"severity\":\"error\",\"summary\":\"Missing required argument\","
    "\"detail\":\"The argument \\\"region\\\" is required, but no definition was found.\"}}\n";

// The same kind of log with its JSON starting on the second line: the first
// three lines are never read, so only the diagnostic on line four counts.
const char* kEarlyJSONPlanLog =
    "Vorlent v1.9.0\n"
    "{\"@level\":\"error\",\"@message\":\"Error: Lost one\",\"type\":\"diagnostic\","
    "\"diagnostic\":{\"severity\":\"error\",\"summary\":\"Lost one\",\"detail\":\"\"}}\n"
    "{\"@level\":\"error\",\"@message\":\"Error: Lost two\",\"type\":\"diagnostic\","
    "\"diagnostic\":{\"severity\":\"error\",\"summary\":\"Lost two\",\"detail\":\"\"}}\n"
    "{\"@level\":\"error\",\"@message\":\"Error: Kept\",\"type\":\"diagnostic\","
    "\"diagnostic\":{\"severity\":\"error\",\"summary\":\"Kept\",\"detail\":\"Only this one is read.\"}}\n";

// A warning whose highlight lies outside its code, an error whose detail
// holds escape sequences and control characters, and lines that are not
// diagnostics.
const char* kWarningPlanLog =
    "Vorlent v1.9.0\n"
    "on linux_amd64\n"
    "Initializing plugins and modules...\n"
    "{\"@level\":\"info\",\"@message\":\"Vorlent 1.9.0\",\"type\":\"version\"}\n"
    "not json at all\n"
    "{\"@level\":\"warn\",\"@message\":\"Warning: Deprecated attribute\",\"type\":\"diagnostic\","
    "\"diagnostic\":{\"severity\":\"warning\",\"summary\":\"Deprecated attribute\","
    "\"detail\":\"The attribute \\\"color\\\" is deprecated.\",\"range\":{\"filename\":\"box.vl\","
    "\"start\":{\"line\":4,\"column\":3,\"byte\":40},\"end\":{\"line\":4,\"column\":8,\"byte\":45}},"
    "\"snippet\":{\"context\":null,\"code\":\"  color = 1\",\"start_line\":4,"
    "\"highlight_start_offset\":40,\"highlight_end_offset\":99}}}\n"
    "{\"@level\":\"error\",\"@message\":\"Error: Bad value\",\"type\":\"diagnostic\","
    "\"diagnostic\":{\"severity\":\"error\",\"summary\":\"Bad \\u001b]0;pwned\\u0007value\","
    "\"detail\":\"Value \\u001b[31mred\\u001b[0m\\u001b[2J is not allowed.\"}}\n"
    "{\"@level\":\"error\",\"type\":\"diagnostic\",\"diagnostic\":{\"severity\":\"error\","
    "\"summary\":\"Wrong shape\",\"range\":{\"filename\":\"x.vl\",\"start\":{\"line\":\"one\"}}}}\n";

}  // namespace

// Fills the store with the fixed default data set. token keys the only account, and base builds
// each log-read-url as base/_logs/<name>. Each plan or apply log text is stored in texts under
// "log/<id>". A third argument to Add names a parent in the form collection/id, such as
// organizations/acme.
void Seed(Store& s, const std::string& token, const std::string& base) {
  auto logURL = [&](const std::string& name) { return base + "/_logs/" + name; };

  // Organizations.
  for (const char* org : {"acme", "globex"})
    s.Add("organizations", {{"id", org}, {"attributes", {{"name", org}, {"email", std::string(org) + "@example.com"}}}});

  // Account and its token.
  s.Add("authentication-tokens",
        {{"id", "at-standin0000001"},
         {"attributes", {{"description", "stand-in token"}, {"expired-at", "2099-01-01T00:00:00.000Z"}}}});
  // Stored under the token string itself. Its auth-token link must match the id of the
  // authentication token added just above.
  s.accounts[token] = {
      {"id", "user-standin0000001"},
      {"type", "users"},
      {"attributes", {{"username", "standin-user"}, {"email", "standin-user@example.com"}}},
      {"relationships", {{"authenticated-resource", rel("users", "user-standin0000001")}}},
      {"links", {{"self", "/api/v2/users/user-standin0000001"},
                 {"auth-token", "/api/v2/authentication-tokens/at-standin0000001"}}}};

  // Projects (two names differing only in case), teams, variable sets.
  s.Add("projects", {{"id", "prj-default"}, {"attributes", {{"name", "Default Project"}}}}, "organizations/acme");
  // prj-Web and prj-web differ only in the case of their id and name. Both belong to acme, and the
  // workspaces below use prj-Web.
  s.Add("projects", {{"id", "prj-Web"}, {"attributes", {{"name", "Web"}}}}, "organizations/acme");
  s.Add("projects", {{"id", "prj-web"}, {"attributes", {{"name", "web"}}}}, "organizations/acme");
  s.Add("projects", {{"id", "prj-platform"}, {"attributes", {{"name", "Platform"}}}}, "organizations/acme");
  s.Add("teams", {{"id", "team-owners"}, {"attributes", {{"name", "owners"}}}}, "organizations/acme");
  s.Add("teams", {{"id", "team-developers"}, {"attributes", {{"name", "developers"}}}}, "organizations/acme");
  // The varset is not global. Its one variable, added next, is filed under varsets/varset-shared
  // rather than under a workspace.
  s.Add("varsets", {{"id", "varset-shared"}, {"attributes", {{"name", "shared-env"}, {"global", false}}}},
        "organizations/acme");
  s.Add("vars",
        {{"id", "var-shared-region"},
         {"attributes", {{"key", "region"}, {"value", "eu-west-1"}, {"category", "vorlent"}, {"kdn", false},
                         {"sensitive", false}}}},
        "varsets/varset-shared");

  // Workspaces.
  auto ws = [&](const std::string& id, const std::string& name, const std::string& org, const std::string& project,
                const std::string& currentRun) {
    // Each workspace links its organization and project. current-run is a run relationship, or
    // {"data": null} when currentRun is empty, as for api-prod and main.
    json r = {{"organization", rel("organizations", org)}, {"project", rel("projects", project)}};
    r["current-run"] = currentRun.empty() ? json{{"data", nullptr}} : rel("runs", currentRun);
    s.Add("workspaces", {{"id", id}, {"attributes", {{"name", name}, {"auto-apply", false}}}, {"relationships", r}},
          "organizations/" + org);
  };
  // web-prod and web-staging name runs seeded further down (run-applied, run-planerr), so these
  // ids must stay in step with them.
  ws("ws-webprod", "web-prod", "acme", "prj-Web", "run-applied");
  ws("ws-webstaging", "web-staging", "acme", "prj-Web", "run-planerr");
  ws("ws-apiprod", "api-prod", "acme", "prj-platform", "");
  ws("ws-globexmain", "main", "globex", "prj-default", "");
  // Workspaces whose new runs move through their states within seconds,
  // in an organization of their own so that acme's lists stay as they are.
  using std::chrono::milliseconds;
  // It has a single project, prj-deploys, which every moving workspace uses.
  s.Add("organizations", {{"id", "deploys"}, {"attributes", {{"name", "deploys"}, {"email", "deploys@example.com"}}}});
  s.Add("projects", {{"id", "prj-deploys"}, {"attributes", {{"name", "Deploys"}}}}, "organizations/deploys");
  // Adds a workspace with no current run and registers its RunScript under the workspace id. A
  // script pairs a list of states and durations, some with a third string, with the log text.
  auto movingWS = [&](const std::string& id, const std::string& name, bool autoApply, RunScript script) {
    s.Add("workspaces",
          {{"id", id},
           {"attributes", {{"name", name}, {"auto-apply", autoApply}}},
           {"relationships", {{"organization", rel("organizations", "deploys")},
                              {"project", rel("projects", "prj-deploys")},
                              {"current-run", {{"data", nullptr}}}}}},
          "organizations/deploys");
    s.runScripts[id] = std::move(script);
  };
  // Planned and applied on its own; the confirmable states pass by.
  movingWS("ws-deployauto", "deploy-auto", true,
           {{{"pending", milliseconds(300)},
             {"planning", milliseconds(600), "running"},
             {"planned", milliseconds(300), "finished"},
             {"cost_estimated", milliseconds(300)},
             {"apply_queued", milliseconds(300)},
             {"applying", milliseconds(600)},
             {"applied", milliseconds(0)}},
            "Plan: 1 to add, 0 to change, 0 to destroy.\n"});
  // The plan errors.
  movingWS("ws-deploybroken", "deploy-broken", false,
           {{{"pending", milliseconds(300)}, {"planning", milliseconds(900), "running"}, {"errored", milliseconds(0), "errored"}},
            "Error: Invalid reference\n\nA reference to \"var.missing\" was found, but no such variable exists.\n"});
  // The plan waits for someone to confirm it.
  movingWS("ws-deploygated", "deploy-gated", false,
           {{{"pending", milliseconds(300)}, {"planning", milliseconds(900), "running"}, {"planned", milliseconds(0), "finished"}},
            "Plan: 2 to change.\n"});
  // The plan never ends.
  movingWS("ws-deploystuck", "deploy-stuck", false,
           {{{"pending", milliseconds(300)}, {"planning", milliseconds(0), "running"}}, ""});

  // A plain vorlent variable and a sensitive env variable on web-prod, so both categories and both
  // sensitivity values are present.
  s.Add("vars",
        {{"id", "var-webprod-image"},
         {"attributes", {{"key", "image"}, {"value", "web:1.4.2"}, {"category", "vorlent"}, {"kdn", false},
                         {"sensitive", false}}}},
        "workspaces/ws-webprod");
  s.Add("vars",
        {{"id", "var-webprod-secret"},
         {"attributes", {{"key", "DB_PASSWORD"}, {"value", "hunter2"}, {"category", "env"}, {"kdn", false},
                         {"sensitive", true}}}},
        "workspaces/ws-webprod");

  // Runs, one per situation `run status` reports on.
  auto plan = [&](const std::string& id, const std::string& status, const std::string& log) {
    // plan and apply each add a resource whose log-read-url is base/_logs/<id> and store the log
    // text under log/<id>, so the address and the text share one id.
    s.Add("plans", {{"id", id}, {"attributes", {{"status", status}, {"log-read-url", logURL(id)}}}});
    s.texts["log/" + id] = log;
  };
  auto apply = [&](const std::string& id, const std::string& status, const std::string& log) {
    s.Add("applies", {{"id", id}, {"attributes", {{"status", status}, {"log-read-url", logURL(id)}}}});
    s.texts["log/" + id] = log;
  };
  auto run = [&](const std::string& id, const std::string& wsID, const std::string& status, const std::string& planID,
                 const std::string& applyID, const std::vector<std::string>& checks,
                 const std::vector<std::string>& stages) {
    // plan is always linked. apply is linked only when applyID is non-empty, so runs that never
    // reached an apply have no apply key at all rather than a null one.
    json r = {{"workspace", rel("workspaces", wsID)}, {"plan", rel("plans", planID)},
              {"policy-checks", rels("policy-checks", checks)}, {"task-stages", rels("task-stages", stages)}};
    if (!applyID.empty()) r["apply"] = rel("applies", applyID);
    // Every run gets the same message and plan-only false, and is filed under its workspace.
    s.Add("runs",
          {{"id", id},
           {"attributes", {{"status", status}, {"message", "Triggered by the stand-in"}, {"plan-only", false}}},
           {"relationships", r}},
          "workspaces/" + wsID);
  };

  // A finished plan and apply, making up web-prod's current run.
  plan("plan-applied", "finished", "Plan: 1 to add, 0 to change, 0 to destroy.\n");
  apply("apply-applied", "finished", "Apply complete! Resources: 1 added, 0 changed, 0 destroyed.\n");
  run("run-applied", "ws-webprod", "applied", "plan-applied", "apply-applied", {}, {});

  // A plan that is still running, with an empty log.
  plan("plan-planning", "running", "");
  run("run-planning", "ws-webprod", "planning", "plan-planning", "", {}, {});

  // Errored in the plan, with a structured log holding two diagnostics.
  plan("plan-planerr", "errored", kStructuredPlanLog);
  // web-staging's current run, holding kStructuredPlanLog.
  run("run-planerr", "ws-webstaging", "errored", "plan-planerr", "", {}, {});

  // Errored in the plan, with a plain-text log.
  plan("plan-plainerr", "errored", "Error: something went wrong\n\nnothing structured here\n");
  // Its log has no JSON lines at all, unlike plan-planerr.
  run("run-plainerr", "ws-webstaging", "errored", "plan-plainerr", "", {}, {});

  // A hard-failed policy check.
  plan("plan-policyerr", "finished", "Plan: 2 to add.\n");
  // The hard-failed check is linked both ways: it is filed under runs/run-policyerr here and
  // listed in the run's policy-checks below. Its output text is keyed policy-check-output/<id>.
  s.Add("policy-checks", {{"id", "polchk-hardfail"}, {"attributes", {{"status", "hard_failed"}, {"scope", "organization"}}}},
        "runs/run-policyerr");
  s.texts["policy-check-output/polchk-hardfail"] = "Policy \"require-tags\" failed: resource box.web has no tags\n";
  run("run-policyerr", "ws-webprod", "errored", "plan-policyerr", "", {"polchk-hardfail"}, {});

  // A soft-failed policy waiting for an override.
  s.Add("policy-checks",
        {{"id", "polchk-softfail"}, {"attributes", {{"status", "soft_failed"}, {"scope", "organization"}}}},
        "runs/run-override");
  s.texts["policy-check-output/polchk-softfail"] = "Policy \"cost-limit\" soft-failed\n";
  plan("plan-override", "finished", "Plan: 1 to change.\n");
  // The run's status is policy_override while its only check is soft_failed with organization
  // scope.
  run("run-override", "ws-webprod", "policy_override", "plan-override", "", {"polchk-softfail"}, {});

  // A failed post-plan task stage with a task result and a policy evaluation.
  plan("plan-taskerr", "finished", "Plan: 1 to add.\n");
  // The evaluation has no parent. ts-postplan reaches it only through its policy-evaluations
  // relationship.
  s.Add("policy-evaluations", {{"id", "poleval-taskerr"}, {"attributes", {{"policy-kind", "opa"}, {"status", "failed"}}}});
  // The outcome's output array mixes a string with the number 42, so code reading output meets an
  // element that is not a string.
  s.Add("policy-set-outcomes",
        {{"id", "psout-taskerr"},
         {"attributes",
          {{"policy-set-name", "security"},
           {"error", ""},
           {"outcomes", json::array({{{"policy_name", "no-public-buckets"}, {"enforcement_level", "mandatory"},
                                      {"status", "failed"}, {"description", "Buckets must be private"},
                                      {"output", json::array({"bucket logs is public", 42})}}})}}}},
        "policy-evaluations/poleval-taskerr");
  // Task results are added with no parent. The stage below links to them by id.
  s.Add("task-results",
        {{"id", "taskrs-scan"},
         {"attributes", {{"task-name", "security-scan"}, {"status", "failed"}, {"message", "2 findings"},
                         {"url", "https://scanner.example.com/r/1"},
                         {"workspace-task-enforcement-level", "mandatory"}, {"stage", "post_plan"}}}});
  s.Add("task-stages",
        {{"id", "ts-postplan"},
         {"attributes", {{"stage", "post_plan"}, {"status", "failed"}}},
         {"relationships", {{"policy-evaluations", rels("policy-evaluations", {"poleval-taskerr"})},
                            {"task-results", rels("task-results", {"taskrs-scan"})}}}},
        "runs/run-taskerr");
  run("run-taskerr", "ws-webprod", "errored", "plan-taskerr", "", {}, {"ts-postplan"});

  // Errored in the apply.
  plan("plan-applyerr", "finished", "Plan: 1 to add.\n");
  // This apply errored, so run-applyerr carries an apply relationship even though the run's status
  // is errored.
  apply("apply-applyerr", "errored", "Error: creating box: quota exceeded\n");
  run("run-applyerr", "ws-apiprod", "errored", "plan-applyerr", "apply-applyerr", {}, {});

  // Between the named states: only the status is reported.
  plan("plan-fetchdone", "pending", "");
  // fetching_completed appears in no other run's status. Its plan is pending, with an empty log.
  run("run-fetchdone", "ws-apiprod", "fetching_completed", "plan-fetchdone", "", {}, {});

  // Errored in the plan; the log's JSON starts on its second line.
  plan("plan-earlyjson", "errored", kEarlyJSONPlanLog);
  run("run-earlyjson", "ws-webstaging", "errored", "plan-earlyjson", "", {}, {});

  // Errored in the plan with a warning and texts holding control characters.
  plan("plan-warn", "errored", kWarningPlanLog);
  run("run-warn", "ws-webstaging", "errored", "plan-warn", "", {}, {});

  // Errored in the plan, and the log address answers 403 (its query is the
  // credential, as on the service).
  s.Add("plans", {{"id", "plan-forbidden"},
                  {"attributes", {{"status", "errored"},
                                  {"log-read-url", logURL("forbidden-plan") + "?sig=LOGSECRET0001"}}}});
  // The log address names forbidden-plan rather than the plan id, and no log/forbidden-plan text
  // is stored. The query string follows the name.
  run("run-logforbidden", "ws-webstaging", "errored", "plan-forbidden", "", {}, {});

  // Errored in the plan; the log address stalls (tests script the delay).
  s.Add("plans", {{"id", "plan-stalled"},
                  {"attributes", {{"status", "errored"},
                                  {"log-read-url", logURL("plan-stalled") + "?sig=LOGSECRET0002"}}}});
  // Unlike plan-forbidden, this plan's text is stored under the plan id, matching the name in its
  // address.
  s.texts["log/plan-stalled"] = "Error: slow\n";
  run("run-logstalled", "ws-webstaging", "errored", "plan-stalled", "", {}, {});

  // Failed pre-plan and post-plan task stages, listed post-plan first: the
  // pre-plan stage is the one reported.
  plan("plan-prepost", "finished", "Plan: 1 to add.\n");
  // Among the pre-plan results, lint is advisory with an empty url, secrets is mandatory with a
  // url, and unit passed with no url key at all. cost is the only post-plan failure.
  s.Add("task-results",
        {{"id", "taskrs-lint"},
         {"attributes", {{"task-name", "lint"}, {"status", "failed"}, {"message", "style errors"},
                         {"url", ""}, {"workspace-task-enforcement-level", "advisory"}, {"stage", "pre_plan"}}}});
  s.Add("task-results",
        {{"id", "taskrs-secrets"},
         {"attributes", {{"task-name", "secrets"}, {"status", "failed"}, {"message", "a key was committed"},
                         {"url", "https://secrets.example.com/r/9"},
                         {"workspace-task-enforcement-level", "mandatory"}, {"stage", "pre_plan"}}}});
  s.Add("task-results",
        {{"id", "taskrs-unit"},
         {"attributes", {{"task-name", "unit"}, {"status", "passed"}, {"message", ""},
                         {"workspace-task-enforcement-level", "mandatory"}, {"stage", "pre_plan"}}}});
  s.Add("task-results",
        {{"id", "taskrs-cost"},
         {"attributes", {{"task-name", "cost"}, {"status", "failed"}, {"message", "over budget"},
                         {"workspace-task-enforcement-level", "mandatory"}, {"stage", "post_plan"}}}});
  // The post-plan stage is added first, and the run's task-stages lists the stages in that same
  // order.
  s.Add("task-stages",
        {{"id", "ts-prepost-post"},
         {"attributes", {{"stage", "post_plan"}, {"status", "failed"}}},
         {"relationships", {{"policy-evaluations", rels("policy-evaluations", {})},
                            {"task-results", rels("task-results", {"taskrs-cost"})}}}},
        "runs/run-prepost");
  // The pre-plan stage lists the passing unit result before the two failures.
  s.Add("task-stages",
        {{"id", "ts-prepost-pre"},
         {"attributes", {{"stage", "pre_plan"}, {"status", "failed"}}},
         {"relationships", {{"policy-evaluations", rels("policy-evaluations", {})},
                            {"task-results", rels("task-results", {"taskrs-unit", "taskrs-lint", "taskrs-secrets"})}}}},
        "runs/run-prepost");
  run("run-prepost", "ws-apiprod", "errored", "plan-prepost", "", {}, {"ts-prepost-post", "ts-prepost-pre"});

  // Soft-failed policies: a Gavelock evaluation that errored, next to a
  // passing one with an advisory failure, in a failed post-plan stage.
  s.Add("policy-checks",
        {{"id", "polchk-softonly"}, {"attributes", {{"status", "soft_failed"}, {"scope", "workspace"}}}},
        "runs/run-softfail");
  // The output holds raw ESC colour sequences (ESC[33m and ESC[0m) around the word Advisory.
  s.texts["policy-check-output/polchk-softonly"] =
      "===== Results for policy set: <empty policy set name> =====\n"
      "\x1b[33mAdvisory\x1b[0m policy \"size-limit\" soft-failed\n";
  plan("plan-softfail", "finished", "Plan: 3 to add.\n");
  // The run is policy_soft_failed with a workspace-scope check, while run-override's check has
  // organization scope.
  run("run-softfail", "ws-apiprod", "policy_soft_failed", "plan-softfail", "", {"polchk-softonly"}, {});

  // Unlike poleval-taskerr, this evaluation has no status attribute. Its one outcome set carries
  // an error message and an empty outcomes array.
  s.Add("policy-evaluations", {{"id", "poleval-broken"}, {"attributes", {{"policy-kind", "gavelock"}}}});
  s.Add("policy-set-outcomes",
        {{"id", "psout-broken"},
         {"attributes", {{"policy-set-name", "baseline"}, {"error", "policy set could not be loaded"},
                         {"outcomes", json::array()}}}},
        "policy-evaluations/poleval-broken");
  // This set holds a failed advisory policy whose output is a plain string instead of an array,
  // and a passing mandatory policy with no output.
  s.Add("policy-evaluations", {{"id", "poleval-advisory"}, {"attributes", {{"policy-kind", "opa"}}}});
  s.Add("policy-set-outcomes",
        {{"id", "psout-advisory"},
         {"attributes", {{"policy-set-name", "tagging"},
                         {"error", ""},
                         {"outcomes", json::array({{{"policy_name", "has-owner"}, {"enforcement_level", "advisory"},
                                                    {"status", "failed"}, {"output", "not a list"}},
                                                   {{"policy_name", "has-team"}, {"enforcement_level", "mandatory"},
                                                    {"status", "passed"}}})}}}},
        "policy-evaluations/poleval-advisory");
  // One failed post-plan stage links both evaluations and no task results. The run's status is
  // policy_override.
  s.Add("task-stages",
        {{"id", "ts-evals"},
         {"attributes", {{"stage", "post_plan"}, {"status", "failed"}}},
         {"relationships", {{"policy-evaluations", rels("policy-evaluations", {"poleval-broken", "poleval-advisory"})},
                            {"task-results", rels("task-results", {})}}}},
        "runs/run-evals");
  plan("plan-evals", "finished", "Plan: 1 to add.\n");
  run("run-evals", "ws-apiprod", "policy_override", "plan-evals", "", {}, {"ts-evals"});
}

// Adds the bench organization only when Find does not return it, then workspaces named
// bench-00000, bench-00001 and so on, with no ids given. A second call starts the names from
// bench-00000 again, adding workspaces with names that repeat.
void SeedBench(Store& s, int workspaces) {
  if (!s.Find("organizations", "bench")) s.Add("organizations", {{"id", "bench"}, {"attributes", {{"name", "bench"}}}});
  for (int i = 0; i < workspaces; ++i) {
    char name[32];
    // %05d pads to five digits, so i = 42 gives bench-00042. Counts beyond 99999 simply grow
    // wider.
    std::snprintf(name, sizeof name, "bench-%05d", i);
    s.Add("workspaces",
          {{"attributes", {{"name", name}, {"auto-apply", false}, {"description", "benchmark workspace"}}},
           {"relationships", {{"organization", rel("organizations", "bench")}}}},
          "organizations/bench");
  }
}

// Builds a JSON workspace list of at least bytes bytes. Records are appended until the size
// reaches bytes, so the result can run past it by part of one record plus the meta trailer. The
// values come from a xorshift generator reset to seed 42 on each call, so repeated calls in one
// build return the same text.
std::string BenchList(std::size_t bytes) {
  // Written directly: building it as a json value would take longer than
  // the benchmarks it is for.
  std::uint64_t seed = 42;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  static const char* const kModes[] = {"remote", "agent", "local"};
  std::string out = "{\"data\":[";
  // The extra 4096 leaves room for the record that crosses bytes and for the trailer.
  out.reserve(bytes + 4096);
  char buf[2048];
  int i = 0;
  for (; out.size() < bytes; ++i) {
    // Records with i divisible by 3 (0, 3, 6...) get a null description. The others get a quoted
    // string holding <, > and &.
    std::string desc = i % 3 ? "\"Workspace <" + std::to_string(i) + "> & friends\"" : "null";
    // Each record draws four values from next: the id, the mode, the resource count and the cost.
    // i fixes the rest; for example, i = 7 gives locked true, auto-apply false, version 1.7.0,
    // tags team-7 and env-1, and project prj-7. Only the first record has no leading comma.
    int n = std::snprintf(
        buf, sizeof buf,
        "%s{\"id\":\"ws-%016" PRIx64 "\",\"type\":\"workspaces\",\"attributes\":{\"name\":\"workspace-%d\","
        "\"description\":%s,\"execution-mode\":\"%s\",\"locked\":%s,\"resource-count\":%d,"
        "\"created-at\":\"2024-01-%02dT10:00:00.000Z\",\"auto-apply\":%s,\"terraform-version\":\"1.%d.%d\","
        "\"vcs-repo\":{\"branch\":\"main\",\"identifier\":\"org/repo-%d\",\"ingress-submodules\":false},"
        "\"tag-names\":[\"team-%d\",\"env-%d\"],\"cost\":%.6f,\"actions\":{\"is-destroyable\":true},"
        "\"permissions\":{\"can-update\":true,\"can-destroy\":false,\"can-queue-run\":true}},"
        "\"relationships\":{\"project\":{\"data\":{\"id\":\"prj-%d\",\"type\":\"projects\"}},"
        "\"organization\":{\"data\":{\"id\":\"acme\",\"type\":\"organizations\"}},"
        "\"current-run\":{\"data\":{\"id\":\"run-%d\",\"type\":\"runs\"}}},"
        "\"links\":{\"self\":\"/api/v2/organizations/acme/workspaces/workspace-%d\"}}",
        i ? "," : "", next(), i, desc.c_str(), kModes[next() % 3], i % 2 ? "true" : "false",
        static_cast<int>(next() % 1000000), i % 28 + 1, i % 5 == 0 ? "true" : "false", i % 10, i % 7, i, i % 13, i % 3,
        static_cast<double>(next() % 100000000) / 100000.0, i % 50, i, i);
    out.append(buf, static_cast<std::size_t>(n));
  }
  // i is now the number of records written, reported as total-count on page 1.
  std::snprintf(buf, sizeof buf, "],\"meta\":{\"pagination\":{\"current-page\":1,\"total-count\":%d}}}", i);
  out += buf;
  return out;
}

}  // namespace draxl::standin
