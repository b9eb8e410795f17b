// The configured host's copy of the OpenAPI document, through the binary:
// fetched once into the host cache, revalidated with If-Modified-Since, and
// replaced by the embedded copy whenever it cannot be had.
#include <gtest/gtest.h>

#include "draxl_runner.h"
#include "standin_helper.h"

namespace draxl::testing {
namespace {

using standin::Reply;

const std::vector<std::string> kSearch = {"api", "schema", "search", "show", "workspace", "--json"};

TEST(HostedSchema, FetchedOnceThenRevalidated) {
  auto [s, d] = StandinSetup();

  auto first = d.Run(kSearch);
  ASSERT_EQ(first.status, 0) << first.err;
  // The stand-in's own document names the operation differently from the embedded one.
  EXPECT_NE(first.out.find("showWorkspace"), std::string::npos) << first.out;
  auto reqs = s->RequestsTo("/openapi/stable.json");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(reqs[0].HasHeader("If-Modified-Since"));
  EXPECT_EQ(reqs[0].Header("Accept"), "application/json, */*");

  auto second = d.Run(kSearch);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("showWorkspace"), std::string::npos);
  reqs = s->RequestsTo("/openapi/stable.json");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_TRUE(reqs[1].HasHeader("If-Modified-Since"));
}

TEST(HostedSchema, FallsBackToTheEmbeddedCopy) {
  struct Case {
    const char* name;
    Reply reply;
    const char* log;
  };
  const Case cases[] = {
      {"not a document", Reply::Status(200, "<html>maintenance</html>"),
       "Failed to parse OpenAPI spec from server, falling back to embedded version"},
      {"missing", Reply::Status(404, "not found"), "Failed to fetch hosted OpenAPI spec, falling back to embedded version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [s, d] = StandinSetup();
    s->Script("GET", "/openapi/stable.json", {c.reply});
    auto r = d.Run(kSearch);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("getWorkspace"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.log), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace draxl::testing
