// `api schema search` and `api schema get` as users run them: the built
// binary, no credentials, the embedded document.
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/api/schema.h"
#include "draxl_runner.h"

namespace draxl::testing {
namespace {


// The query words arrive here as two separate arguments. The second run below passes them as one
// argument, so both spellings must produce the same bytes.
TEST(SchemaCommands, SearchJSONPayload) {
  Draxl d;
  auto r = d.Run({"api", "schema", "search", "list", "workspaces", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  ASSERT_TRUE(j.is_array());
  ASSERT_GE(j.size(), 1u);
  ASSERT_LE(j.size(), 10u);
  EXPECT_EQ(j[0]["Operation"]["operationId"], "listWorkspaces") << "the words form one query";
  // Each element has exactly three keys. The operation object holds the operation's own fields,
  // such as summary and responses, but no path or method under either spelling.
  for (const auto& item : j) {
    std::set<std::string> keys;
    for (auto& [k, _] : item.items()) keys.insert(k);
    EXPECT_EQ(keys, (std::set<std::string>{"Confidence", "Operation", "ResourceKey"}));
    EXPECT_TRUE(item["Confidence"].is_number());
    EXPECT_EQ(item["ResourceKey"], "workspace");
    EXPECT_TRUE(item["Operation"].contains("summary"));
    EXPECT_TRUE(item["Operation"].contains("responses"));
    EXPECT_FALSE(item["Operation"].contains("path") || item["Operation"].contains("Path"));
    EXPECT_FALSE(item["Operation"].contains("method") || item["Operation"].contains("Method"));
  }
  // One argument or several: the same query.
  auto one = d.Run({"api", "schema", "search", "list workspaces", "--json"});
  // Raw output is compared, so the order of the results and their confidence values must match as
  // well as the set of operations.
  EXPECT_EQ(one.out, r.out);
}

TEST(SchemaCommands, SearchWithoutMatches) {
  // Every word query implies a GET clause, so only a document without
  // matching operations gives no result.
  auto io = std::make_shared<iostreams::Testing>();
  // The command is called in process rather than through the binary, so that a hand-built document
  // with a single POST operation can take the place of the embedded one.
  cmd::Invocation inv;
  inv.IO = io;
  inv.Output = std::make_shared<format::Outputter>(io);
  auto empty = openapi::NewFromData(R"({"openapi":"3.0.0","paths":{"/x":{"post":{"operationId":"makeX"}}}})");
  ASSERT_TRUE(empty.has_value());
  commands::api::schemaCmdConfig cfg;
  // The loader captures the parsed schema, so the search reads this one-operation document.
  cfg.loadSchema = [s = *empty] { return s; };
  auto st = commands::api::runSchemaSearch(inv, cfg, {"list", "things"});
  // No match is an error, not an empty list. The message quotes the query words joined by a space,
  // and nothing is written to standard output.
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "X No API operations matched \"list things\"");
  EXPECT_EQ(io->Output.String(), "");
}

TEST(SchemaCommands, SearchNeedsAQuery) {
  Draxl d;
  // With no query word the command exits with status 1 and writes nothing to standard output.
  auto r = d.Run({"api", "schema", "search"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

TEST(SchemaCommands, GetOperation) {
  Draxl d;
  // The same document is expected with and without --json, because output flags do not change it.
  for (auto extra : {std::vector<std::string>{}, {"--json"}}) {
    std::vector<std::string> args = {"api", "schema", "get", "getWorkspace"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = d.Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    // The only newline is the trailing one, so the document is printed compact rather than
    // indented.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
    auto j = nlohmann::json::parse(r.out);
    std::set<std::string> keys;
    for (auto& [k, _] : j.items()) keys.insert(k);
    // The result is a complete OpenAPI file cut down to the one operation: one path with one
    // method, and a subset of component schemas that includes WorkspaceAttributes, leaves out Run
    // and has fewer than fifteen entries.
    EXPECT_EQ(keys, (std::set<std::string>{"components", "info", "openapi", "paths"})) << "output flags do not apply";
    ASSERT_EQ(j["paths"].size(), 1u);
    ASSERT_TRUE(j["paths"].contains("/workspaces/{workspace_id}"));
    EXPECT_EQ(j["paths"]["/workspaces/{workspace_id}"].size(), 1u);
    EXPECT_EQ(j["paths"]["/workspaces/{workspace_id}"]["get"]["operationId"], "getWorkspace");
    EXPECT_TRUE(j["components"]["schemas"].contains("WorkspaceAttributes"));
    EXPECT_FALSE(j["components"]["schemas"].contains("Run"));
    EXPECT_LT(j["components"]["schemas"].size(), 15u);
  }
  // A filter applies to the document like to any JSON output.
  auto r = d.Run({"api", "schema", "get", "getWorkspace", "--jq", ".paths | keys[]"});
  ASSERT_EQ(r.status, 0) << r.err;
  // --jq still applies, and the single path key is printed as a raw string line.
  EXPECT_EQ(r.out, "/workspaces/{workspace_id}\n");
}

TEST(SchemaCommands, GetPath) {
  Draxl d;
  // Given a path rather than an operation ID, the output holds every method defined on that path.
  // For this path those methods are delete, get and patch.
  auto r = d.Run({"api", "schema", "get", "/workspaces/{id}"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  ASSERT_TRUE(j["paths"].contains("/workspaces/{id}"));
  std::set<std::string> methods;
  for (auto& [m, _] : j["paths"]["/workspaces/{id}"].items()) methods.insert(m);
  EXPECT_EQ(methods, (std::set<std::string>{"delete", "get", "patch"}));
}

TEST(SchemaCommands, GetUnknown) {
  Draxl d;
  struct Case {
    const char* arg;
    const char* msg;
  } cases[] = {
      {"getworkspace", "operation with ID \"getworkspace\" not found"},
      {"/no/such/path", "path \"/no/such/path\" not found"},
  };
  // The two cases cover an unknown ID and an unknown path. The lowercase spelling of getWorkspace
  // is not found, so operation IDs are matched case-sensitively.
  for (const auto& c : cases) {
    auto r = d.Run({"api", "schema", "get", c.arg});
    EXPECT_EQ(r.status, 1) << c.arg;
    EXPECT_EQ(r.out, "");
    // (Without a token the hosted copy is skipped with a log line first.)
    EXPECT_NE(r.err.find(std::string("ERROR: ") + c.msg + "\n"), std::string::npos) << r.err;
  }
}

TEST(SchemaCommands, HelpAndGroup) {
  Draxl d;
  auto r = d.Run({"api", "schema", "--help"});
  EXPECT_EQ(r.status, 0);
  // Help text goes to standard error, and the exit status is 0.
  EXPECT_NE(r.err.find("command group lets you search"), std::string::npos)
      << r.err;
  auto s = d.Run({"api", "schema", "search", "--help"});
  EXPECT_NE(s.err.find("$ draxl api schema search workspace"), std::string::npos) << s.err;
}

}  // namespace
}  // namespace draxl::testing
