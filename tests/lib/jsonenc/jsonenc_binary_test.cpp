// Text that is not JSON, as users meet it through the built binary: one
// shape everywhere ("NAME: invalid JSON at line L, column C: REASON"), the
// file named where there is one, and never the parser's own message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "draxl_runner.h"
#include "readwrite.h"
#include "text.h"
#include "standin_helper.h"

namespace draxl::testing {
namespace {

using standin::Reply;



void expectOneShape(const RunResult& r, const std::string& message) {
  EXPECT_TRUE(has(r.err, message)) << r.err;
  EXPECT_FALSE(has(r.err, "json.exception")) << r.err;
  EXPECT_FALSE(has(r.err, "syntax error")) << r.err;
  EXPECT_FALSE(has(r.err, "last read")) << r.err;
}

class BrokenJSON : public StandinTest {
 protected:
  TempDir dir;
};

TEST_F(BrokenJSON, NonJSONPageUnderAll) {
  const std::string first =
      R"({"data":[{"id":"ws-1","type":"workspaces"}],"links":{"next":"/api/v2/organizations/acme/workspaces?page%5Bnumber%5D=2"}})";
  struct Case {
    const char* name;
    std::string page;
    const char* message;
  } cases[] = {
      {"html page", "<html>\n<body>oops</body>", "invalid JSON at line 1, column 1: invalid literal"},
      {"cut short", "{\"data\":[\n", "invalid JSON at line 2, column 1: unexpected end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply second = Reply::Status(200, c.page);
    s->Script("GET", "/api/v2/organizations/acme/workspaces",
              {Reply::Status(200, first), second});
    auto r = d.Run({"api", "/organizations/acme/workspaces", "--all"});
    EXPECT_EQ(r.status, 1) << r.err;
    expectOneShape(r, c.message);
  }
}

TEST_F(BrokenJSON, BrokenVariableFileIsNamed) {
  auto path = dir.path() / "bad.vlvars.json";
  WriteFile(path, "{\"region\": \"us-east-1\",\n");
  d.SetCwd(dir.path());
  auto r = d.Run({"variable", "import", "bad.vlvars.json", "--organization", "acme", "--workspace", "web-prod"});
  EXPECT_EQ(r.status, 1) << r.err;
  expectOneShape(r, "bad.vlvars.json: invalid JSON at line 2, column 1: unexpected end of input");
}

TEST_F(BrokenJSON, BrokenCredentialsFile) {
  d.UnsetEnv("DRAXL_TOKEN");
  auto path = d.Home() / ".vorlent.d" / "credentials.vlrc.json";
  WriteFile(path, "{bad");
  auto r = d.Run({"api", "/organizations/acme"});
  expectOneShape(r, "parse " + path.string() + ": invalid JSON at line 1, column 2: invalid literal");
}

}  // namespace
}  // namespace draxl::testing
