// Loading documents, lookups and atomized documents.
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/openapi/openapi.h"

namespace draxl::openapi {
namespace {

// Builds the embedded schema on the first call only; every test then shares that one instance.
std::shared_ptr<const Schema> embedded() {
  static auto s = LoadEmbeddedSchema();
  return s;
}

// Schemas reachable from a value through "$ref"s, worked out on the whole document.
void reachable(const nlohmann::json& all, const nlohmann::json& j, std::set<std::string>& out) {
  // Cuts the "#/components/schemas/" prefix off every "$ref" string, so each reference is taken to
  // name a schema. Names are then looked up in the whole document, not in the current value.
  if (j.is_object()) {
    for (auto& [k, v] : j.items()) {
      if (k == "$ref" && v.is_string()) {
        std::string name = v.get<std::string>().substr(std::string("#/components/schemas/").size());
        // insert().second is false for a name already collected, so each schema is expanded at
        // most once and cycles of references end.
        if (out.insert(name).second) reachable(all, all["components"]["schemas"][name], out);
      } else {
        // Keys other than "$ref" are searched for nested references too.
        reachable(all, v, out);
      }
    }
  } else if (j.is_array()) {
    for (auto& v : j) reachable(all, v, out);
  }
}

// Returns the top-level keys as a sorted set, so comparisons ignore the order of keys.
std::set<std::string> keys(const nlohmann::json& o) {
  std::set<std::string> out;
  for (auto& [k, _] : o.items()) out.insert(k);
  return out;
}

// 294 operations and 188 path keys are fixed by the embedded document, so changing that document
// means changing these counts.
TEST(Schema, OperationsWalkPathsInByteOrder) {
  auto ops = embedded()->Operations();
  ASSERT_EQ(ops.size(), 294u);
  // std::string comparison is byte order, so adjacent paths must never decrease byte by byte.
  for (std::size_t i = 1; i < ops.size(); ++i) EXPECT_LE(ops[i - 1].Path, ops[i].Path);
  auto it = std::find_if(ops.begin(), ops.end(), [](const auto& o) { return o.OperationID() == "listWorkspaces"; });
  ASSERT_NE(it, ops.end());
  EXPECT_EQ(it->Method, "GET");
  EXPECT_EQ(it->Summary(), "List workspaces");
  EXPECT_EQ(it->Tags(), std::vector<std::string>{"Workspaces"});
  // The JSON form is the plain operation object.
  EXPECT_EQ(it->Object()["operationId"], "listWorkspaces");
  // Object() is only the operation's own JSON; the Path and Method held on the Operation are not
  // merged into it.
  EXPECT_FALSE(it->Object().contains("Path"));
  EXPECT_FALSE(it->Object().contains("path"));
  // JSONLookup takes a JSON Pointer relative to the operation object.
  EXPECT_EQ(it->JSONLookup("/responses/200/description")->get<std::string>(), "A page of workspace resources.");
  EXPECT_EQ(embedded()->PathKeys().size(), 188u);
}

// AddParameter appends to "parameters" (hence back()), and AddResponse keys the response by its
// code as the string "418". Neither the original optional nor a fresh lookup on the shared schema
// sees the additions.
TEST(Schema, AddParameterAndResponseCopyOnWrite) {
  auto op = embedded()->OperationByID("getWorkspace");
  ASSERT_TRUE(op.has_value());
  auto copy = *op;
  copy.AddParameter({{"name", "include"}, {"in", "query"}});
  copy.AddResponse(418, {{"description", "teapot"}});
  EXPECT_EQ(copy.Object()["parameters"].back()["name"], "include");
  EXPECT_EQ(copy.Object()["responses"]["418"]["description"], "teapot");
  EXPECT_FALSE(op->Object()["responses"].contains("418"));
  EXPECT_FALSE(embedded()->OperationByID("getWorkspace")->Object()["responses"].contains("418"));
}

// byPath chooses AtomizePath and PathByPath, otherwise AtomizeOperation and OperationByID; both
// members of a pair must give the same error text. IDs are case-sensitive and an empty ID is just
// another unknown one. Paths are looked up as templates, so a concrete path such as
// "/workspaces/ws-123" is not found, and case matters there too.
TEST(Schema, LookupFailures) {
  struct Case {
    std::string arg;
    bool byPath;
    std::string err;
  } cases[] = {
      {"getworkspace", false, "operation with ID \"getworkspace\" not found"},
      {"GetWorkspace", false, "operation with ID \"GetWorkspace\" not found"},
      {"", false, "operation with ID \"\" not found"},
      {"/workspaces/{id}/nothing-here", true, "path \"/workspaces/{id}/nothing-here\" not found"},
      {"/workspaces/ws-123", true, "path \"/workspaces/ws-123\" not found"},
      {"/Workspaces/{id}", true, "path \"/Workspaces/{id}\" not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    // Calling error() assumes the lookup failed, which every case here expects.
    auto err = c.byPath ? embedded()->AtomizePath(c.arg).error() : embedded()->AtomizeOperation(c.arg).error();
    EXPECT_EQ(err.Text(), c.err);
    if (c.byPath) EXPECT_EQ(embedded()->PathByPath(c.arg).error().Text(), c.err);
    else EXPECT_EQ(embedded()->OperationByID(c.arg).error().Text(), c.err);
  }
}

// Placeholders are compared by position, not by name: {workspace_id}, {id} and {x} all find the
// same path item.
TEST(Schema, PathByPathIgnoresPlaceholderNames) {
  for (auto p : {"/workspaces/{workspace_id}", "/workspaces/{id}", "/workspaces/{x}"}) {
    auto item = embedded()->PathByPath(p);
    ASSERT_TRUE(item.has_value()) << p;
    EXPECT_EQ((*item)["get"]["operationId"], "getWorkspace");
  }
  // A literal segment never matches a placeholder, nor the other way round.
  EXPECT_FALSE(embedded()->PathByPath("/workspaces/{id}/vars/{a}/{b}").has_value());
  // "{org}" differs from the placeholder name in the document, yet the listing path item is still
  // found.
  EXPECT_EQ((*embedded()->PathByPath("/organizations/{org}/workspaces"))["get"]["operationId"], "listWorkspaces");
}

// The full document is parsed separately from EmbeddedDocument() as the reference. The expected
// schema set comes from the reachable helper on that full document, so the atomized document must
// hold exactly the schemas the operation reaches, directly or not, and no others.
TEST(Schema, AtomizeOperationKeepsOnlyWhatItNeeds) {
  auto full = nlohmann::json::parse(EmbeddedDocument());
  auto a = embedded()->AtomizeOperation("getWorkspace");
  ASSERT_TRUE(a.has_value()) << a.error().Text();
  auto text = (*a)->MarshalJSON();
  ASSERT_TRUE(text.has_value());
  // A newline in the text would mean indented output; MarshalJSON is expected to write compact
  // JSON.
  EXPECT_EQ(text->find('\n'), std::string::npos) << "compact";
  auto j = nlohmann::json::parse(*text);
  // Only these four top-level sections survive; anything else in the full document is dropped.
  EXPECT_EQ(keys(j), (std::set<std::string>{"components", "info", "openapi", "paths"}));
  EXPECT_EQ(j["openapi"], "3.0.0");
  EXPECT_EQ(j["info"], full["info"]);
  ASSERT_EQ(keys(j["paths"]), std::set<std::string>{"/workspaces/{workspace_id}"});
  EXPECT_EQ(keys(j["paths"]["/workspaces/{workspace_id}"]), std::set<std::string>{"get"});
  EXPECT_EQ(j["paths"]["/workspaces/{workspace_id}"]["get"], full["paths"]["/workspaces/{workspace_id}"]["get"]);
  std::set<std::string> want;
  reachable(full, full["paths"]["/workspaces/{workspace_id}"]["get"], want);
  EXPECT_EQ(keys(j["components"]["schemas"]), want);
  EXPECT_TRUE(want.contains("WorkspaceAttributes")) << "indirect references are followed";
  // WorkspaceListDocument is not reached from getWorkspace, so leaving it out shows the pruning
  // works.
  EXPECT_FALSE(want.contains("WorkspaceListDocument"));
  EXPECT_EQ(keys(j["components"]), std::set<std::string>{"schemas"});
  // $refs stay references, and every one resolves inside the small document.
  EXPECT_NE(text->find("\"$ref\":\"#/components/schemas/WorkspaceDocument\""), std::string::npos);
  // NewFromData rejects dangling references (see RefusesWhatIsNotAnOpenAPIDocument), so parsing
  // the small document back shows every kept reference resolves inside it.
  EXPECT_TRUE(NewFromData(*text).has_value());
}

TEST(Schema, AtomizePathUsesTheGivenKeyAndKeepsEveryMethod) {
  // The key in the result is the caller's spelling "{organization}", not the document's own
  // placeholder name. Both GET and POST are kept.
  auto a = embedded()->AtomizePath("/organizations/{organization}/workspaces");
  ASSERT_TRUE(a.has_value()) << a.error().Text();
  auto j = nlohmann::json::parse(*(*a)->MarshalJSON());
  ASSERT_TRUE(j["paths"].contains("/organizations/{organization}/workspaces"));
  EXPECT_EQ(keys(j["paths"]["/organizations/{organization}/workspaces"]), (std::set<std::string>{"get", "post"}));
  EXPECT_TRUE(j["components"]["schemas"].contains("WorkspaceListDocument"));
}

TEST(Schema, AtomizeOperationCarriesSharedPathParameters) {
  // A small document built for this test: the path-level parameters are shared by get and delete
  // and are the only users of ID. A and B refer to each other, and Unused is referred to by
  // nothing.
  const char* doc = R"({"openapi":"3.0.1","info":{"title":"t","version":"1"},
    "paths":{"/a/{id}":{"parameters":[{"name":"id","in":"path","required":true,"schema":{"$ref":"#/components/schemas/ID"}}],
      "get":{"operationId":"getA","responses":{"200":{"description":"ok","content":{"application/json":{"schema":{"$ref":"#/components/schemas/A"}}}}}},
      "delete":{"operationId":"deleteA","responses":{"204":{"description":"gone"}}}}},
    "components":{"schemas":{"ID":{"type":"string"},"A":{"type":"object","properties":{"b":{"$ref":"#/components/schemas/B"}}},
      "B":{"type":"object","properties":{"a":{"$ref":"#/components/schemas/A"}}},"Unused":{"type":"string"}}}})";
  auto s = NewFromData(doc);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  auto j = nlohmann::json::parse(*(*(*s)->AtomizeOperation("deleteA"))->MarshalJSON());
  // deleteA keeps the shared path-level parameters beside delete but loses get, and it reaches
  // only ID, through those parameters.
  EXPECT_EQ(keys(j["paths"]["/a/{id}"]), (std::set<std::string>{"delete", "parameters"}));
  EXPECT_EQ(keys(j["components"]["schemas"]), std::set<std::string>{"ID"});
  j = nlohmann::json::parse(*(*(*s)->AtomizeOperation("getA"))->MarshalJSON());
  // getA reaches A, then B through A's property, then A again, where the walk stops. ID comes in
  // through the shared parameters, and Unused never does.
  EXPECT_EQ(keys(j["components"]["schemas"]), (std::set<std::string>{"A", "B", "ID"})) << "cycles end";
}

// The same document as JSON and as YAML. In the YAML the response key 200 is unquoted, yet both
// must marshal to the same JSON.
TEST(NewFromData, YAMLAndJSONGiveTheSameDocument) {
  const char* json = R"({"openapi":"3.0.0","info":{"title":"t","version":"1.0"},"paths":{"/x":{"get":
    {"operationId":"getX","summary":"Get x","tags":["X"],"responses":{"200":{"description":"ok"}},
     "parameters":[{"name":"n","in":"query","required":false,"schema":{"type":"integer","maximum":10}}]}}}})";
  const char* yaml = R"(openapi: "3.0.0"
info:
  title: t
  version: "1.0"
paths:
  /x:
    get:
      operationId: getX
      summary: Get x
      tags: [X]
      responses:
        200:
          description: ok
      parameters:
        - name: n
          in: query
          required: false
          schema: {type: integer, maximum: 10}
)";
  auto a = NewFromData(json), b = NewFromData(yaml);
  ASSERT_TRUE(a.has_value()) << a.error().Text();
  ASSERT_TRUE(b.has_value()) << b.error().Text();
  // The texts are compared as parsed JSON values, so key order and spacing don't matter.
  EXPECT_EQ(nlohmann::json::parse(*(*a)->MarshalJSON()), nlohmann::json::parse(*(*b)->MarshalJSON()));
  EXPECT_EQ((*b)->Operations().at(0).OperationID(), "getX");
  // The document key is "get", but Operations reports the method in upper case.
  EXPECT_EQ((*b)->Operations().at(0).Method, "GET");
}

// Only the start of each message is fixed; details after it, such as a parser position, may vary.
TEST(NewFromData, RefusesWhatIsNotAnOpenAPIDocument) {
  struct Case {
    std::string name, data, err;
  } cases[] = {
      {"html", "<!DOCTYPE html><html><body>Bad gateway</body></html>", "not an OpenAPI 3 document"},
      {"truncated JSON", R"({"openapi":"3.0.0","paths":{)", "failed to unmarshal data"},
      {"broken YAML", "openapi: [3.0.0\npaths: {", "failed to unmarshal data"},
      {"other JSON", R"({"data":[]})", "not an OpenAPI 3 document"},
      {"version 2", R"({"swagger":"2.0","openapi":"2.0","paths":{}})", "not an OpenAPI 3 document"},
      {"paths not an object", R"({"openapi":"3.0.0","paths":[]})", "not an OpenAPI 3 document"},
      {"empty", "", "not an OpenAPI 3 document"},
      {"external ref", R"({"openapi":"3.0.0","paths":{"/a":{"get":{"responses":{"200":{"$ref":"other.json#/x"}}}}}})",
       "encountered disallowed external reference: \"other.json#/x\""},
      {"dangling ref", R"({"openapi":"3.0.0","paths":{"/a":{"get":{"responses":{"200":{"$ref":"#/components/responses/Nope"}}}}}})",
       "failed to resolve reference \"#/components/responses/Nope\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = NewFromData(c.data);
    ASSERT_FALSE(s.has_value());
    // If the error text is shorter than c.err, substr returns the whole text and the comparison
    // simply fails.
    EXPECT_EQ(s.error().Text().substr(0, c.err.size()), c.err) << s.error().Text();
  }
}

}  // namespace
}  // namespace draxl::openapi
