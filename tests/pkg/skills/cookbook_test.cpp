// Every command of the skill's cookbook, run as written against the
// stand-in: agents copy these lines, so each must work.
#include <gtest/gtest.h>

#include <sstream>

#include "draxl_runner.h"
#include "pkg/openapi/openapi.h"
#include "pkg/skills/skills.h"
#include "standin_helper.h"

namespace draxl::testing {
namespace {

using standin::json;

// The shell blocks between "## Cookbook" and the next section.
std::vector<std::string> cookbookBlocks(std::string_view skill) {
  std::vector<std::string> blocks;
  std::istringstream in{std::string(skill)};
  std::string line, cur;
  bool inCookbook = false, inBlock = false;
  while (std::getline(in, line)) {
    if (line.starts_with("## ")) inCookbook = line == "## Cookbook";
    if (!inCookbook) continue;
    if (line == "```sh") {
      inBlock = true;
      cur.clear();
    } else if (line == "```" && inBlock) {
      inBlock = false;
      blocks.push_back(cur);
    } else if (inBlock) {
      cur += line + "\n";
    }
  }
  return blocks;
}

json rel(const std::string& type, const std::string& id) { return {{"data", {{"id", id}, {"type", type}}}}; }

// The names the cookbook uses, with something for each query to find.
void seedCookbookData(standin::Store& s) {
  (*s.Find("organizations", "acme"))["attributes"]["plan-identifier"] = "business";
  // A run that went through, so `run status` ends with 0 under `sh -e`.
  s.Add("plans", {{"id", "plan-abc123"}, {"attributes", {{"status", "finished"}, {"log-read-url", "https://logs/plan"}}}});
  s.Add("applies", {{"id", "apply-abc123"}, {"attributes", {{"status", "finished"}, {"log-read-url", "https://logs/apply"}}}});
  s.Add("runs",
        {{"id", "run-abc123"},
         {"attributes", {{"status", "applied"}}},
         {"relationships", {{"plan", rel("plans", "plan-abc123")}, {"apply", rel("applies", "apply-abc123")}}}},
        "workspaces/ws-prod");
  s.Add("workspaces",
        {{"id", "ws-prod"},
         {"attributes",
          {{"name", "prod"},
           {"vorlent-version", "1.9.0"},
           {"locked", true},
           {"vcs-repo", {{"identifier", "acme/network"}}}}},
         {"relationships",
          {{"current-run", rel("runs", "run-abc123")},
           {"current-state-version", rel("state-versions", "sv-prod1")},
           {"organization", rel("organizations", "acme")}}}},
        "organizations/acme");
  s.Add("workspaces", {{"id", "ws-network"}, {"attributes", {{"name", "network"}}}}, "organizations/acme");
  s.Add("workspaces", {{"id", "ws-consumer123"}, {"attributes", {{"name", "consumer"}}}}, "organizations/acme");
  s.Add("workspaces", {{"id", "ws-abc123"}, {"attributes", {{"name", "abc"}}}}, "organizations/acme");
  s.Add("state-versions", {{"id", "sv-prod1"}, {"attributes", {{"serial", 42}}}}, "workspaces/ws-prod");
  s.Add("vars", {{"attributes", {{"key", "region"}, {"value", "eu-west-1"}, {"category", "vorlent"}}}},
        "workspaces/ws-prod");
  s.Add("configuration-versions", {{"id", "cv-prod1"}, {"attributes", {{"status", "uploaded"}}}}, "workspaces/ws-prod");
  s.Add("notification-configurations", {{"id", "nc-prod1"}, {"attributes", {{"name", "slack"}}}},
        "workspaces/ws-prod");
  s.Add("teams", {{"id", "team-platform"}, {"attributes", {{"name", "platform"}}}}, "organizations/acme");
  s.Add("team-workspaces",
        {{"id", "tws-1"},
         {"attributes", {{"access", "write"}}},
         {"relationships", {{"team", rel("teams", "team-platform")}, {"workspace", rel("workspaces", "ws-prod")}}}});
  s.Add("varsets", {{"id", "varset-sharedaws"}, {"attributes", {{"name", "shared-aws"}, {"var-count", 3}}}},
        "organizations/acme");
  s.Add("policy-checks",
        {{"id", "polchk-1"}, {"attributes", {{"status", "passed"}, {"result", {{"passed", 2}, {"total", 2}}}}}},
        "runs/run-abc123");
}

TEST(SkillCookbook, EveryCommandWorksAgainstTheStandin) {
  auto skill = skills::Open(skills::kSkillPath);
  ASSERT_TRUE(skill);
  auto blocks = cookbookBlocks(*skill);
  ASSERT_GT(blocks.size(), 10u);

  auto [s, d] = StandinSetup();
  s->WithStore(seedCookbookData);
  // The host serves the same description as the one built in.
  s->SetOpenAPI("stable.json", std::string(openapi::EmbeddedDocument()), std::chrono::system_clock::now());
  // Relationship edits answer as the service does: no content.
  s->Handle("POST", "/api/v2/[^/]+/[^/]+/relationships/.*",
            [](const standin::RecordedRequest&, standin::Store&) { return standin::Reply::Status(204); });

  d.SetEnv("DRAXL_ORGANIZATION", "acme");
  d.SetEnv("PATH", std::filesystem::path(Draxl::BinaryPath()).parent_path().string() + ":/usr/bin:/bin");
  for (const auto& block : blocks) {
    SCOPED_TRACE(block);
    auto r = RunProgram({"/bin/sh", "-e", "-c", block}, d.Env(), "", std::chrono::seconds(60));
    EXPECT_EQ(r.status, 0) << r.err;
    // The hosted description has a 3 s limit that a loaded machine can pass;
    // the embedded fallback it then takes is not the cookbook's fault.
    std::string err;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
      if (line.find("falling back to embedded version") == std::string::npos) err += line + "\n";
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << r.err;
    // Every query prints something for the seeded data.
    if (block.find("-X POST") == std::string::npos) EXPECT_FALSE(r.out.empty()) << r.err;
  }
}

}  // namespace
}  // namespace draxl::testing
