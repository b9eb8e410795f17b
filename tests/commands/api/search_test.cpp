// The operation search: text functions, the BM25 index and the ranking on
// the embedded document.
#include <gtest/gtest.h>

#include "commands/api/search.h"

namespace draxl::commands::api {
namespace {

using V = std::vector<std::string>;

// The embedded document is parsed once and its operations are reused by every test. Search results
// hold pointers into this static vector, so the vector must outlive them.
const std::vector<openapi::Operation>& ops() {
  static const auto o = openapi::LoadEmbeddedSchema()->Operations();
  return o;
}

// A failed search records a test failure and returns an empty list. A caller that then uses at(0)
// throws, which gtest reports as a failure, instead of reading past the end.
std::vector<schemaSearchResult> search(const std::string& q, int limit = 10) {
  auto r = hybridSchemaSearcher().Search(context::Context::Background(), q, ops(), limit);
  EXPECT_TRUE(r.has_value());
  return r ? *r : std::vector<schemaSearchResult>{};
}

V ids(const std::vector<schemaSearchResult>& rs) {
  V out;
  for (const auto& r : rs) out.push_back(r.Operation->OperationID());
  return out;
}

// Builds a one-operation document by splicing the arguments into JSON text. The arguments must not
// contain quotes or other characters that would break that text.
openapi::Operation op(const std::string& path, const std::string& method = "get", const std::string& id = "x",
                      const std::string& tagsJSON = "[]") {
  auto s = openapi::NewFromData(R"({"openapi":"3.0.0","paths":{")" + path + R"(":{")" + method + R"(":{"operationId":")" +
                                id + R"(","tags":)" + tagsJSON + "}}}}");
  EXPECT_TRUE(s.has_value()) << s.error().Text();
  return (*s)->Operations().at(0);
}

TEST(SearchText, Tokenize) {
  // Slashes, braces, underscores, hyphens and punctuation all split words, and words are
  // lowercased. Letters with diacritics stay word characters, digits stay attached to their word,
  // and input with no word characters gives no tokens.
  EXPECT_EQ(tokenize("/workspaces/{workspace_id}/remote-state-consumers"),
            (V{"workspaces", "workspace", "id", "remote", "state", "consumers"}));
  EXPECT_EQ(tokenize("List Workspaces!"), (V{"list", "workspaces"}));
  EXPECT_EQ(tokenize("Ärger über Café v2"), (V{"ärger", "über", "café", "v2"}));
  EXPECT_EQ(tokenize(""), V{});
  EXPECT_EQ(tokenize("--//"), V{});
}

TEST(SearchText, SplitCamelCase) {
  EXPECT_EQ(splitCamelCase("getWorkspace"), (V{"get", "workspace"}));
  // Each capital starts a new word, so an acronym such as JSON breaks into single letters. Var and
  // Vars are expanded to variable.
  EXPECT_EQ(splitCamelCase("getPlanJSONOutput"), (V{"get", "plan", "j", "s", "o", "n", "output"}));
  EXPECT_EQ(splitCamelCase("listWorkspaceVars"), (V{"list", "workspace", "variable"}));
  EXPECT_EQ(splitCamelCase("createVar"), (V{"create", "variable"}));
  EXPECT_EQ(splitCamelCase("Var"), (V{"variable"}));
  EXPECT_EQ(splitCamelCase(""), V{});
}

TEST(SearchText, NormalizeToken) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"the", ""},          {"please", ""},        {"a", ""},           {"new", "create"},  {"add", "create"},
      {"set", "update"},    {"modify", "update"},  {"vars", "variable"}, {"variables", "variable"},
      {"all", "list"},      {"browse", "list"},    {"show", "get"},     {"fetch", "get"},   {"abort", "cancel"},
      {"remove", "delete"}, {"destroy", "delete"}, {"policies", "policy"}, {"ies", "ies"},
      {"workspaces", "workspace"}, {"runs", "run"}, {"access", "access"}, {"status", "statu"}, {"vcs", "vcs"},
      {"list", "list"},
  };
  // Stop words map to the empty string and synonyms map to a canonical verb. Plurals are stemmed,
  // and the plain trailing-s rule turns status into statu, while ies alone and access are left
  // unchanged.
  for (const auto& c : cases) EXPECT_EQ(normalizeToken(c.in), c.out) << c.in;
  // After normalizing, empty tokens and duplicates are dropped, and the first-seen order is kept.
  EXPECT_EQ(normalizeTokens({"the", "workspaces", "workspace", "runs", "in"}), (V{"workspace", "run"}));
}

TEST(SearchText, Intent) {
  struct Case {
    const char* query;
    V tokens;
    const char* verb;
    V resources;
  } cases[] = {
      {"list workspaces", {"list", "workspace"}, "list", {"workspace"}},
      {"delete variable", {"delete", "variable"}, "delete", {"variable"}},
      {"remove vars", {"delete", "variable"}, "delete", {"variable"}},
      {"workspaces runs", {"workspace", "run"}, "get", {"workspace", "run"}},
      {"list and delete runs", {"list", "and", "delete", "run"}, "list", {"and", "delete", "run"}},
      {"getWorkspace", {"getworkspace"}, "get", {"getworkspace"}},
      {"the", {}, "", {}},
      {"", {}, "", {}},
  };
  // A known verb in first place becomes the verb and every later token is a resource, even and and
  // delete. With no leading verb the verb defaults to get and all tokens are resources. A
  // camelCase query is only lowercased, and a query of stop words alone yields an empty intent.
  for (const auto& c : cases) {
    auto in = parseSchemaSearchIntent(c.query);
    EXPECT_EQ(in.Tokens, c.tokens) << c.query;
    EXPECT_EQ(in.Verb, c.verb) << c.query;
    EXPECT_EQ(in.Resources, c.resources) << c.query;
  }
}

TEST(SearchText, StandardAnalysis) {
  // Unlike tokenize, this analysis keeps apostrophes, underscores and inner dots inside a word,
  // but drops a trailing dot and splits on hyphens. It does not split camelCase, and it does not
  // drop stop words such as a. Each CJK ideograph becomes its own token.
  EXPECT_EQ(standardAnalyze("List a workspace's runs"), (V{"list", "a", "workspace's", "runs"}));
  EXPECT_EQ(standardAnalyze("getWorkspace"), V{"getworkspace"});
  EXPECT_EQ(standardAnalyze("version 2.6.0, e.g. here"), (V{"version", "2.6.0", "e.g", "here"}));
  EXPECT_EQ(standardAnalyze("snake_case / dash-word"), (V{"snake_case", "dash", "word"}));
  EXPECT_EQ(standardAnalyze("日本語"), (V{"日", "本", "語"}));
}

TEST(SearchRanking, Nesting) {
  // An operation is nested when its path begins with the resource's own collection and goes on
  // past the ID. The same resource appearing under another parent, such as runs under workspaces,
  // does not count.
  EXPECT_TRUE(isNestedSubresourceOperation("workspace", op("/workspaces/{workspace_id}/vars")));
  EXPECT_FALSE(isNestedSubresourceOperation("workspace", op("/workspaces/{workspace_id}")));
  EXPECT_FALSE(isNestedSubresourceOperation("workspace", op("/organizations/{organization_name}/workspaces")));
  EXPECT_FALSE(isNestedSubresourceOperation("run", op("/workspaces/{workspace_id}/runs")));
  EXPECT_TRUE(isNestedSubresourceOperation("run", op("/runs/{run_id}/actions/apply")));
}

TEST(SearchRanking, ResourceKey) {
  auto vars = op("/workspaces/{workspace_id}/vars", "get", "listWorkspaceVars", R"(["Variables"])");
  // With one resource, an operation nested under it gets no key. With several resources, tag words
  // win over path words. A path resource is used when no tag word matches, and an operation
  // matching no query resource gets an empty key.
  EXPECT_EQ(resourceKeyForOperation({"workspace"}, vars), "") << "nested under the only resource";
  EXPECT_EQ(resourceKeyForOperation({"workspace", "variable"}, vars), "variable") << "tag words first";
  EXPECT_EQ(resourceKeyForOperation({"run", "workspace"}, vars), "workspace");
  EXPECT_EQ(resourceKeyForOperation({"team"}, vars), "");
  auto ws = op("/workspaces/{workspace_id}", "get", "getWorkspace", R"(["Workspaces"])");
  EXPECT_EQ(resourceKeyForOperation({"workspace"}, ws), "workspace");
}

TEST(SearchRanking, TieBreaks) {
  auto a = op("/b", "get", "same"), b = op("/a", "post", "same"), c = op("/a", "get", "same"), d = op("/z", "get", "abc");
  // The input holds the same operation twice with different confidences, and both entries survive.
  std::vector<schemaSearchResult> in = {{&a, 1, ""}, {&b, 1, ""}, {&c, 1, ""}, {&d, 1, ""}, {&a, 2, ""}};
  // Results are ordered by confidence, highest first, then by operation ID, then by method with
  // GET before POST, then by path. A limit of zero keeps every result, and a positive limit
  // truncates the list.
  auto out = filterSchemaResultsByResource(searchIntent{}, 0, in);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].Confidence, 2);
  EXPECT_EQ(out[1].Operation, &d) << "operation ID";
  EXPECT_EQ(out[2].Operation, &c) << "method, then path";
  EXPECT_EQ(out[3].Operation, &a);
  EXPECT_EQ(out[4].Operation, &b);
  EXPECT_EQ(filterSchemaResultsByResource(searchIntent{}, 2, in).size(), 2u);
}

TEST(SearchIndex, BM25PerField) {
  memoryIndex idx;
  auto doc = [](const char* id, const char* summary, const char* tags) {
    // Each document has a keyword _id field and two fields under standard analysis.
    return indexDocument{{"_id", id, fieldAnalysis::Keyword, true, true},
                         {"summary", summary, fieldAnalysis::Standard, true, false},
                         {"tags", tags, fieldAnalysis::Standard, true, false}};
  };
  idx.Add(doc("0", "list workspaces of an organization with filters", "workspace"));
  idx.Add(doc("1", "list workspaces", "organization team project agent"));
  idx.Add(doc("2", "delete a team", "team"));
  auto hits = idx.Search({{{queryClause::Kind::Match, "summary", "workspaces"}}}, 10);
  ASSERT_EQ(hits.size(), 2u);
  // In document 1 the summary has two words and the tags hold four, against a seven-word summary
  // in document 0, so document 1 ranking first shows that lengths are taken per field.
  EXPECT_EQ(hits[0].ID, "1") << "the shorter summary ranks higher: lengths count per field";
  hits = idx.Search({{{queryClause::Kind::Match, "summary", "workspaces"}, {queryClause::Kind::Match, "tags", "workspace"}}}, 10);
  EXPECT_EQ(hits[0].ID, "0") << "scores add up over matching clauses";
  EXPECT_TRUE(idx.Search({{{queryClause::Kind::Match, "summary", "nothing"}}}, 10).empty());
  // An empty query matches every document with equal scores, and the limit still cuts the list to
  // two.
  auto all = idx.Search({}, 2);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Score, all[1].Score);
  EXPECT_EQ(all[0].ID, "0");
  idx.Add(doc("1", "something else", ""));
  hits = idx.Search({{{queryClause::Kind::Match, "summary", "workspaces"}}}, 10);
  ASSERT_EQ(hits.size(), 1u) << "a document added again replaces the old one";
  EXPECT_EQ(hits[0].ID, "0");
}

TEST(SearchEmbedded, ListWorkspaces) {
  auto rs = search("list workspaces");
  ASSERT_FALSE(rs.empty());
  ASSERT_LE(rs.size(), 10u);
  // A single-resource query ranks listWorkspaces first. It drops every operation nested under
  // workspace, labels each result with that resource key and keeps confidences non-increasing. A
  // bare verb still fills the ten-result limit.
  EXPECT_EQ(rs[0].Operation->OperationID(), "listWorkspaces");
  for (const auto& r : rs) {
    EXPECT_EQ(r.ResourceKey, "workspace") << r.Operation->OperationID();
    EXPECT_FALSE(isNestedSubresourceOperation("workspace", *r.Operation)) << r.Operation->Path;
  }
  for (std::size_t i = 1; i < rs.size(); ++i) EXPECT_GE(rs[i - 1].Confidence, rs[i].Confidence);
  EXPECT_EQ(ids(search("list", 10)).size(), 10u);
}

TEST(SearchEmbedded, Queries) {
  // Because synonyms are normalized, both phrasings return the identical list.
  EXPECT_EQ(ids(search("delete variable")), ids(search("remove vars")));
  EXPECT_EQ(search("delete variable").at(0).Operation->Method, "DELETE");
  EXPECT_EQ(search("getWorkspace").at(0).Operation->OperationID(), "getWorkspace");
  EXPECT_EQ(search("plan json output").at(0).Operation->OperationID(), "getPlanJSONOutput");
  auto nested = ids(search("workspaces runs"));
  EXPECT_NE(std::find(nested.begin(), nested.end(), "listRuns"), nested.end()) << "two resources keep nested operations";
  auto the = search("the");
  // A query of stop words alone still returns ten results. They are strictly ascending by
  // operation ID, which is the tie-break order when every score is equal.
  ASSERT_EQ(the.size(), 10u);
  for (std::size_t i = 1; i < the.size(); ++i)
    EXPECT_LT(the[i - 1].Operation->OperationID(), the[i].Operation->OperationID());
  // An unknown word still carries the implied verb get: only GET operations
  // come back, none of them about a resource.
  for (const auto& r : search("zzzqqq")) {
    EXPECT_EQ(r.Operation->Method, "GET");
    EXPECT_EQ(r.ResourceKey, "");
  }
  // An empty operation list is a successful search with no results, not an error.
  auto none = hybridSchemaSearcher().Search(context::Context::Background(), "workspaces", {}, 10);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace draxl::commands::api
