// The create command through the built binary against the HTTPS stand-in:
// the request each form sends, the dry run, and the refusals that send
// nothing.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "draxl_runner.h"
#include "standin_helper.h"

namespace draxl::testing {
namespace {

using nlohmann::json;

// Each -a key=value becomes an attribute in a JSON:API body whose type comes from the kind. The
// body's keys come out sorted.
TEST(CreateCommand, AttributesBecomeTheBody) {
  auto [s, d] = StandinSetup();
  d.SetEnv("DRAXL_ORGANIZATION", "acme");
  auto r = d.Run({"create", "workspace", "-a", "name=web", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto w = Writes(*s);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].method, "POST");
  EXPECT_EQ(w[0].path, "/api/v2/organizations/acme/workspaces");
  EXPECT_EQ(w[0].body, R"({"data":{"attributes":{"name":"web"},"type":"workspaces"}})");
  EXPECT_EQ(w[0].Header("Content-Type"), "application/vnd.api+json");
  EXPECT_EQ(json::parse(r.out)["data"]["attributes"]["name"], "web");
  // WithStore returns the lambda's result. This confirms the workspace was stored, not just
  // requested.
  bool stored = s->WithStore([](standin::Store& st) {
    for (auto* ws : st.List("workspaces", "organizations/acme"))
      if ((*ws)["attributes"]["name"] == "web") return true;
    return false;
  });
  EXPECT_TRUE(stored);

  // Typed values, the kind's own type, and -o over the profile.
  s->ClearRequests();
  // "prj" resolves to projects, "count=3" is sent as the number 3, and "-o globex" wins over
  // DRAXL_ORGANIZATION=acme.
  auto p = d.Run({"create", "prj", "-a", "name=ops", "-a", "count=3", "-o", "globex", "--quiet"});
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.out, "");  // --quiet renders no POST result
  w = Writes(*s);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].path, "/api/v2/organizations/globex/projects");
  EXPECT_EQ(w[0].body, R"({"data":{"attributes":{"count":3,"name":"ops"},"type":"projects"}})");
}

TEST(CreateCommand, InputBodyInlineFileAndStdin) {
  auto [s, d] = StandinSetup();
  d.SetEnv("DRAXL_ORGANIZATION", "acme");
  const std::string body = R"({"data":{"type":"projects","attributes":{"name":"from-input"}}})";
  TempDir dir;
  std::ofstream(dir.path() / "project.json") << body;
  // Each form pairs arguments with standard input. The input is inline JSON, a file path, or "-"
  // with the body on standard input.
  const std::vector<std::pair<std::vector<std::string>, std::string>> forms = {
      {{"create", "project", "-i", body}, ""},
      {{"create", "project", "-i", (dir.path() / "project.json").string()}, ""},
      {{"create", "project", "-i", "-"}, body},
  };
  for (const auto& [args, in] : forms) {
    SCOPED_TRACE(::testing::PrintToString(args));
    s->ClearRequests();
    // Any project named from-input left by an earlier form is removed first, so each form starts
    // without one.
    s->WithStore([](standin::Store& st) {
      for (auto* p : st.List("projects", "organizations/acme"))
        if ((*p)["attributes"]["name"] == "from-input") st.Remove("projects", (*p)["id"]);
      return 0;
    });
    auto r = d.Run(args, in);
    EXPECT_EQ(r.status, 0) << r.err;
    auto w = Writes(*s);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].path, "/api/v2/organizations/acme/projects");
    // The body is sent exactly as given, keeping "type" before "attributes", unlike the sorted
    // output of -a.
    EXPECT_EQ(w[0].body, body);
  }

  // The old "@file" form is just a file name that does not exist.
  s->ClearRequests();
  // "@project.json" is looked up as a file name, so it fails with status 1 and sends no write.
  auto at = d.Run({"create", "project", "-i", "@project.json"});
  EXPECT_EQ(at.status, 1);
  EXPECT_TRUE(Writes(*s).empty());
}

TEST(CreateCommand, DryRunSendsNothing) {
  auto [s, d] = StandinSetup();
  d.SetEnv("DRAXL_ORGANIZATION", "acme");
  auto r = d.Run({"create", "workspace", "-a", "name=web", "--dry-run"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(s->Requests().empty());
  EXPECT_EQ(r.out, "");
  const std::string host = s->BaseURL();
  // The dry run prints the method, the full URL and the headers to standard error, then a blank
  // line and the body, which is indented as the "type" check below shows.
  EXPECT_NE(r.err.find("DRY RUN: would send POST request\n> POST " + host +
                       "/api/v2/organizations/acme/workspaces\n> Accept: */*\n"
                       "> Content-Type: application/vnd.api+json\n\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\"type\": \"workspaces\""), std::string::npos) << r.err;
}

TEST(CreateCommand, RefusedBeforeAnyRequest) {
  auto [s, d] = StandinSetup();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"create", "organization", "-a", "name=x"}, "create is not supported for organizations"},
      {{"create", "runs", "-a", "x=1"}, "create is not supported for runs"},
      {{"create", "widgets", "-a", "x=1"}, "unknown resource type: \"widgets\"\nAvailable resources: agent-pools, "},
      {{"create", "workspace"}, "provide attributes with -a key=value or a request body with -i"},
      {{"create", "workspace", "-a", "name=x", "-i", "{}"},
       "cannot use both -a (attributes) and -i (input body); choose one"},
      {{"create", "workspace", "-a", "name=x"}, "organization is required but not set"},
      {{"create"}, "Usage:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = d.Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_TRUE(s->Requests().empty());
}

TEST(CreateCommand, ServiceErrorsKeepTheirStatus) {
  auto [s, d] = StandinSetup();
  d.SetEnv("DRAXL_ORGANIZATION", "acme");
  // The name is taken already.
  auto taken = d.Run({"create", "workspace", "-a", "name=web-prod"});
  EXPECT_EQ(taken.status, 1);
  EXPECT_NE(taken.err.find("Name has already been taken"), std::string::npos) << taken.err;
  // An unknown organization ends with status 2, while the taken name above ends with 1.
  auto missing = d.Run({"create", "workspace", "-a", "name=x", "-o", "nowhere"});
  EXPECT_EQ(missing.status, 2) << missing.err;
}

}  // namespace
}  // namespace draxl::testing
