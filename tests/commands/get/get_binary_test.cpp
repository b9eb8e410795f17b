// The get command through the built binary against the HTTPS stand-in: which
// request each form of the arguments sends, and which it refuses before
// sending anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "draxl_runner.h"
#include "standin_helper.h"

namespace draxl::testing {
namespace {

using nlohmann::json;

// Each case runs the binary once and must send exactly one GET with an empty query. This pins both
// the path that an argument form maps to and that no other lookup is made first. A plural type
// lists inside the organization, while a bare identifier, or a singular type with an identifier,
// fetches that one resource.
TEST(GetCommand, EachFormFetchesItsPath) {
  auto [s, d] = StandinSetup();
  // Forms without -o take acme from the environment; the varsets case shows -o globex winning over
  // it.
  d.SetEnv("DRAXL_ORGANIZATION", "acme");
  struct Case {
    std::vector<std::string> args;
    std::string path;  // the one request expected
    // A case expecting 2 still has to send its one request, which sets it apart from the refusals
    // in RefusedBeforeAnyRequest that exit 1 and send nothing.
    int status;
  };
  // The type is matched regardless of case and by alias (WS, Workspace), and an identifier's
  // prefix picks the path when no type is given. Reserved characters are percent-encoded: "a/b"
  // becomes "a%2Fb", and "?" and "=" become %3F and %3D, so they can add neither a segment nor a
  // query.
  const std::vector<Case> cases = {
      {{"get", "workspaces"}, "/api/v2/organizations/acme/workspaces", 0},
      {{"get", "WS"}, "/api/v2/organizations/acme/workspaces", 0},
      {{"get", "varsets", "-o", "globex"}, "/api/v2/organizations/globex/varsets", 0},
      {{"get", "ws-webprod"}, "/api/v2/workspaces/ws-webprod", 0},
      {{"get", "workspace", "ws-webprod"}, "/api/v2/workspaces/ws-webprod", 0},
      {{"get", "Workspace", "ws-webprod"}, "/api/v2/workspaces/ws-webprod", 0},
      {{"get", "varset-shared"}, "/api/v2/varsets/varset-shared", 0},
      // ws- is not a prefix of wsout-: the state-version output is asked for.
      {{"get", "wsout-abc123"}, "/api/v2/state-version-outputs/wsout-abc123", 2},
      {{"get", "run-applied"}, "/api/v2/runs/run-applied", 0},
      {{"get", "organizations"}, "/api/v2/organizations", 0},
      // An identifier stays one path segment.
      {{"get", "organization", "a/b"}, "/api/v2/organizations/a%2Fb", 2},
      {{"get", "ws-x?include=project"}, "/api/v2/workspaces/ws-x%3Finclude%3Dproject", 2},
  };
  for (const auto& c : cases) {
    // Labels a failure with the argument list, since every case runs the same assertions.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    s->ClearRequests();
    auto r = d.Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    auto reqs = s->Requests();
    // ASSERT stops the case before reqs[0] is read when no request was sent.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].path, c.path);
    // An empty query also shows that the encoded "?" of the last case stayed inside the path.
    EXPECT_EQ(reqs[0].query, "");
  }
}

// The same data in three output forms: --json prints the API document, --jq filters it, and a list
// without either prints as a table.
TEST(GetCommand, RendersLikeAPI) {
  auto [s, d] = StandinSetup();
  d.SetEnv("DRAXL_ORGANIZATION", "acme");

  auto one = d.Run({"get", "ws-webprod", "--json"});
  ASSERT_EQ(one.status, 0) << one.err;
  auto doc = json::parse(one.out);
  // The JSON keeps the document's data and attributes nesting, so a resource's fields are read at
  // data.attributes.
  EXPECT_EQ(doc["data"]["id"], "ws-webprod");
  EXPECT_EQ(doc["data"]["attributes"]["name"], "web-prod");

  auto ids = d.Run({"get", "workspaces", "--jq", ".data[].id"});
  ASSERT_EQ(ids.status, 0) << ids.err;
  EXPECT_EQ(ids.out, "ws-webprod\nws-webstaging\nws-apiprod\n");

  // A table for a list by default.
  auto table = d.Run({"get", "workspaces"});
  ASSERT_EQ(table.status, 0) << table.err;
  // Only a name is searched for, so the table's columns and headers are not fixed by this test.
  EXPECT_NE(table.out.find("web-staging"), std::string::npos) << table.out;

  // A GET is sent under --dry-run and under --quiet, and rendered.
  for (const char* flag : {"--dry-run", "--quiet"}) {
    auto r = d.Run({"get", "ws-webprod", "--jq", ".data.id", flag});
    EXPECT_EQ(r.status, 0) << r.err;
    // flag is streamed so that a failure names which of the two flags broke.
    EXPECT_EQ(r.out, "ws-webprod\n") << flag;
  }
}

TEST(GetCommand, PagingFlags) {
  standin::Options o;
  o.benchWorkspaces = 45;
  auto [s, d] = StandinSetup(o);

  auto page = d.Run({"get", "workspaces", "-o", "bench", "-s", "10", "-n", "2", "--jq", ".data[0].attributes.name"});
  ASSERT_EQ(page.status, 0) << page.err;
  EXPECT_EQ(page.out, "bench-00010\n");
  auto reqs = s->RequestsTo("/api/v2/organizations/bench/workspaces");
  ASSERT_EQ(reqs.size(), 1u);
  // The brackets in the parameter names are percent-encoded (%5B, %5D), and page[number] comes
  // before page[size].
  EXPECT_EQ(reqs[0].query, "page%5Bnumber%5D=2&page%5Bsize%5D=10");

  s->ClearRequests();
  auto all = d.Run({"get", "workspaces", "-o", "bench", "--all", "-s", "10", "--json"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.err.find("WARNING: ignoring --page-size because --all is set"), std::string::npos) << all.err;
  // All three pages are merged into one data array of 45 entries.
  EXPECT_EQ(json::parse(all.out)["data"].size(), 45u);
  // The stand-in's default page holds 20: three pages.
  EXPECT_EQ(s->RequestsTo("/api/v2/organizations/bench/workspaces").size(), 3u);
}

TEST(GetCommand, RefusedBeforeAnyRequest) {
  // No DRAXL_ORGANIZATION is set in this test, which is what makes the plain "get workspaces" case
  // fail.
  auto [s, d] = StandinSetup();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Texts are matched as substrings. "Usage:" and "Available resources: " fix only the start of
  // longer messages. ts- resolves to task-stages just as the explicit type does, and both are
  // refused the same way.
  const std::vector<Case> cases = {
      {{"get", "abc-1234567"},
       "unrecognized ID prefix in \"abc-1234567\"\nKnown prefixes resolve automatically \u2014 use `api /path/{id}` for "
       "other resource types"},
      {{"get", "workspace", "prj-123456"},
       "ID \"prj-123456\" does not look like a workspace resource (expected prefix \"ws-\")"},
      {{"get", "runs"}, "listing is not supported for runs"},
      {{"get", "task-stage", "ts-123456"}, "get is not supported for task-stages"},
      {{"get", "ts-123456"}, "get is not supported for task-stages"},
      {{"get", "nope", "x"}, "unknown resource type: \"nope\"\nAvailable resources: "},
      {{"get", "workspaces"}, "organization is required but not set\n\nSet one with:\n  draxl profile set "
                              "default_organization <name>\nOr use --organization <name> / -o <name>"},
      {{"get", "organization", ".."}, "is not a valid path segment"},
      {{"get"}, "Usage:"},
      {{"get", "a", "b", "c"}, "accepts between 1 and 2 arg(s), received 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = d.Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // A request from any one case fails this check, though it does not name which case sent it.
  EXPECT_TRUE(s->Requests().empty());
}

TEST(GetCommand, UnknownTypeListsAllKinds) {
  Draxl d;
  d.SetEnv("DRAXL_TOKEN", "t");
  auto r = d.Run({"get", "foo"});
  EXPECT_EQ(r.status, 1);
  // The list must be complete and in byte order; for example agent-pools comes before agents
  // because '-' sorts before 's'.
  const std::string want =
      "unknown resource type: \"foo\"\nAvailable resources: agent-pools, agents, applies, configuration-versions, "
      "cost-estimates, feature-sets, gpg-keys, notification-configurations, oauth-clients, oauth-tokens, "
      "organization-memberships, organizations, plan-exports, plans, policies, policy-checks, policy-evaluations, "
      "policy-sets, projects, registry-providers, run-tasks, run-triggers, runs, state-version-outputs, "
      "state-versions, subscriptions, task-stages, teams, vars, varsets, workspaces";
  // The error printer wraps long lines; compare the words.
  auto flat = [](std::string t) {
    // Replacing only newlines assumes the printer wraps by turning a space into a line break
    // rather than adding characters.
    std::replace(t.begin(), t.end(), '\n', ' ');
    return t;
  };
  // The trailing space requires the list to end at workspaces, followed by a newline or a space,
  // so an extra kind appended as ", name" would fail the match.
  EXPECT_NE(flat(r.err).find(flat(want) + " "), std::string::npos) << r.err;
}

// When neither a flag nor the environment names an organization, it is read from the cloud block
// of main.vl in the working directory.
TEST(GetCommand, OrganizationFromTheLocalCloudBlock) {
  auto [s, d] = StandinSetup();
  TempDir dir;
  std::ofstream(dir.path() / "main.vl") << "vorlent {\n  cloud {\n    organization = \"globex\"\n"
                                           "    workspaces {\n      name = \"main\"\n    }\n  }\n}\n";
  d.SetCwd(dir.path());
  auto r = d.Run({"get", "workspaces", "--jq", ".data[].id"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ws-globexmain\n");

  // The profile's organization comes before the cloud block, the flag before both.
  d.SetEnv("DRAXL_ORGANIZATION", "acme");
  // With DRAXL_ORGANIZATION=acme, projects come from acme (prj-default), even though main.vl still
  // names globex.
  EXPECT_EQ(d.Run({"get", "projects", "--jq", ".data[0].id"}).out, "prj-default\n");
  // -o globex is used over the acme value in the environment.
  EXPECT_EQ(d.Run({"get", "workspaces", "-o", "globex", "--jq", ".data[].id"}).out, "ws-globexmain\n");
}

}  // namespace
}  // namespace draxl::testing
