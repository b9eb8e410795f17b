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

// Answers past the size where Parse takes simdjson load libsimdjson, and
// read the same without it (DRAXL_TEST_HIDE_LIBRARY): output, message and
// exit status alike, for text simdjson's side takes, text it leaves to the
// SAX parser and text that is not JSON.
TEST_F(BrokenJSON, LargeAnswersReadTheSameWithoutLibsimdjson) {
  std::string records;
  for (int i = 0; i < 400; ++i) {
    std::string n = std::to_string(i);
    records += (i ? "," : "") + std::string(R"({"type":"workspaces","id":"ws-)") + n + R"(","attributes":{"name":"w\u00e9)" +
               n + R"( \ud83d\ude00","size":)" + n + R"(,"ratio":)" + n + R"(.5,"zero":-0,"one":1.0,"b":true,"a":null}})";
  }
  const std::string doc = R"({"data":[)" + records + "]}";
  struct Case {
    const char* name;
    std::string body;
    bool loads;
  } cases[] = {
      {"records", doc, true},
      {"a long integer", R"({"meta":{"n":123456789012345678901234567890},"data":[)" + records + "]}", true},
      {"a second document", doc + "\n" + doc, true},
      {"small", R"({"data":[{"type":"workspaces","id":"ws-1"}]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.body.size() >= 32 * 1024, c.loads);
    Reply answer = Reply::Status(200, c.body).WithHeader("Content-Type", "application/vnd.api+json");
    s->Script("GET", "/api/v2/organizations/acme/workspaces", {answer, answer, answer});
    d.SetEnv("LD_DEBUG", "files");
    auto traced = d.Run({"api", "/organizations/acme/workspaces", "--json"});
    d.UnsetEnv("LD_DEBUG");
    EXPECT_EQ(has(traced.err, "file=libsimdjson.so"), c.loads);
    auto with = d.Run({"api", "/organizations/acme/workspaces", "--json"});
    d.SetEnv("DRAXL_TEST_HIDE_LIBRARY", "libsimdjson.so.14");
    auto without = d.Run({"api", "/organizations/acme/workspaces", "--json"});
    d.UnsetEnv("DRAXL_TEST_HIDE_LIBRARY");
    EXPECT_EQ(with.status, without.status);
    EXPECT_EQ(with.out, without.out);
    EXPECT_EQ(with.err, without.err);
    EXPECT_FALSE(has(with.out, "ERROR")) << with.err;
  }
}

}  // namespace
}  // namespace draxl::testing
