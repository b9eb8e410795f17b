// --jq and --json on a response of several MiB: the document is decoded once
// (for jq straight into its own values) and the output is what it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "draxl_runner.h"
#include "standin_helper.h"

namespace draxl::testing {
namespace {

using nlohmann::json;

TEST(APILargeResponse, JQAndJSONOutput) {
  standin::Options o;
  o.benchListMiB = 6;
  auto s = StartStandin(o);
  ASSERT_TRUE(s);
  Draxl d;
  UseStandin(d, *s);
  auto doc = json::parse(standin::BenchList(std::size_t{6} << 20));

  auto ids = d.Run({"api", "/big", "--jq", ".data[].id"});
  ASSERT_EQ(ids.status, 0) << ids.err;
  std::string want;
  for (const auto& r : doc["data"]) want += r["id"].get<std::string>() + "\n";
  EXPECT_EQ(ids.out, want);

  // The two decoders print the same document the same way.
  auto asJSON = d.Run({"api", "/big", "--json"});
  ASSERT_EQ(asJSON.status, 0) << asJSON.err;
  auto whole = d.Run({"api", "/big", "--jq", "."});
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_TRUE(asJSON.out == whole.out) << "--json and --jq . differ";
  EXPECT_EQ(json::parse(asJSON.out), doc);
  EXPECT_NE(asJSON.out.find(R"("description": "Workspace \u003c1\u003e \u0026 friends")"), std::string::npos);
}

}  // namespace
}  // namespace draxl::testing
