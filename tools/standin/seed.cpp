// The default data set. Identifiers are fixed so tests can name them; add
// new seed data here (see README.md in this folder).
#include "tools/standin/standin.h"

namespace draxl::standin {

namespace {

json rel(const std::string& type, const std::string& id) { return {{"data", {{"id", id}, {"type", type}}}}; }

json rels(const std::string& type, const std::vector<std::string>& ids) {
  json d = json::array();
  for (const auto& id : ids) d.push_back({{"id", id}, {"type", type}});
  return {{"data", d}};
}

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

}  // namespace

void Seed(Store& s, const std::string& token, const std::string& base) {
  auto logURL = [&](const std::string& name) { return base + "/_logs/" + name; };

  // Organizations.
  for (const char* org : {"acme", "globex"})
    s.Add("organizations", {{"id", org}, {"attributes", {{"name", org}, {"email", std::string(org) + "@example.com"}}}});

  // Account and its token.
  s.Add("authentication-tokens",
        {{"id", "at-standin0000001"},
         {"attributes", {{"description", "stand-in token"}, {"expired-at", "2099-01-01T00:00:00.000Z"}}}});
  s.accounts[token] = {
      {"id", "user-standin0000001"},
      {"type", "users"},
      {"attributes", {{"username", "standin-user"}, {"email", "standin-user@example.com"}}},
      {"relationships", {{"authenticated-resource", rel("users", "user-standin0000001")}}},
      {"links", {{"self", "/api/v2/users/user-standin0000001"},
                 {"auth-token", "/api/v2/authentication-tokens/at-standin0000001"}}}};

  // Projects (two names differing only in case), teams, variable sets.
  s.Add("projects", {{"id", "prj-default"}, {"attributes", {{"name", "Default Project"}}}}, "organizations/acme");
  s.Add("projects", {{"id", "prj-Web"}, {"attributes", {{"name", "Web"}}}}, "organizations/acme");
  s.Add("projects", {{"id", "prj-web"}, {"attributes", {{"name", "web"}}}}, "organizations/acme");
  s.Add("projects", {{"id", "prj-platform"}, {"attributes", {{"name", "Platform"}}}}, "organizations/acme");
  s.Add("teams", {{"id", "team-owners"}, {"attributes", {{"name", "owners"}}}}, "organizations/acme");
  s.Add("teams", {{"id", "team-developers"}, {"attributes", {{"name", "developers"}}}}, "organizations/acme");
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
    json r = {{"organization", rel("organizations", org)}, {"project", rel("projects", project)}};
    r["current-run"] = currentRun.empty() ? json{{"data", nullptr}} : rel("runs", currentRun);
    s.Add("workspaces", {{"id", id}, {"attributes", {{"name", name}, {"auto-apply", false}}}, {"relationships", r}},
          "organizations/" + org);
  };
  ws("ws-webprod", "web-prod", "acme", "prj-Web", "run-applied");
  ws("ws-webstaging", "web-staging", "acme", "prj-Web", "run-planerr");
  ws("ws-apiprod", "api-prod", "acme", "prj-platform", "");
  ws("ws-globexmain", "main", "globex", "prj-default", "");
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
    json r = {{"workspace", rel("workspaces", wsID)}, {"plan", rel("plans", planID)},
              {"policy-checks", rels("policy-checks", checks)}, {"task-stages", rels("task-stages", stages)}};
    if (!applyID.empty()) r["apply"] = rel("applies", applyID);
    s.Add("runs",
          {{"id", id},
           {"attributes", {{"status", status}, {"message", "Triggered by the stand-in"}, {"plan-only", false}}},
           {"relationships", r}},
          "workspaces/" + wsID);
  };

  plan("plan-applied", "finished", "Plan: 1 to add, 0 to change, 0 to destroy.\n");
  apply("apply-applied", "finished", "Apply complete! Resources: 1 added, 0 changed, 0 destroyed.\n");
  run("run-applied", "ws-webprod", "applied", "plan-applied", "apply-applied", {}, {});

  plan("plan-planning", "running", "");
  run("run-planning", "ws-webprod", "planning", "plan-planning", "", {}, {});

  // Errored in the plan, with a structured log holding two diagnostics.
  plan("plan-planerr", "errored", kStructuredPlanLog);
  run("run-planerr", "ws-webstaging", "errored", "plan-planerr", "", {}, {});

  // Errored in the plan, with a plain-text log.
  plan("plan-plainerr", "errored", "Error: something went wrong\n\nnothing structured here\n");
  run("run-plainerr", "ws-webstaging", "errored", "plan-plainerr", "", {}, {});

  // A hard-failed policy check.
  plan("plan-policyerr", "finished", "Plan: 2 to add.\n");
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
  run("run-override", "ws-webprod", "policy_override", "plan-override", "", {"polchk-softfail"}, {});

  // A failed post-plan task stage with a task result and a policy evaluation.
  plan("plan-taskerr", "finished", "Plan: 1 to add.\n");
  s.Add("policy-evaluations", {{"id", "poleval-taskerr"}, {"attributes", {{"policy-kind", "opa"}, {"status", "failed"}}}});
  s.Add("policy-set-outcomes",
        {{"id", "psout-taskerr"},
         {"attributes",
          {{"policy-set-name", "security"},
           {"error", ""},
           {"outcomes", json::array({{{"policy_name", "no-public-buckets"}, {"enforcement_level", "mandatory"},
                                      {"status", "failed"}, {"description", "Buckets must be private"},
                                      {"output", json::array({"bucket logs is public", 42})}}})}}}},
        "policy-evaluations/poleval-taskerr");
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
  apply("apply-applyerr", "errored", "Error: creating box: quota exceeded\n");
  run("run-applyerr", "ws-apiprod", "errored", "plan-applyerr", "apply-applyerr", {}, {});
}

void SeedBench(Store& s, int workspaces) {
  if (!s.Find("organizations", "bench")) s.Add("organizations", {{"id", "bench"}, {"attributes", {{"name", "bench"}}}});
  for (int i = 0; i < workspaces; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "bench-%05d", i);
    s.Add("workspaces",
          {{"attributes", {{"name", name}, {"auto-apply", false}, {"description", "benchmark workspace"}}},
           {"relationships", {{"organization", rel("organizations", "bench")}}}},
          "organizations/bench");
  }
}

}  // namespace draxl::standin
