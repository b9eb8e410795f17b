// The embedded document: its scale, its consistency and the end points the
// program calls.
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/execsession/execsession.h"
#include "pkg/openapi/openapi.h"
#include "pkg/resource/resource.h"

namespace draxl::openapi {
namespace {

// Parses the embedded document on first use into a function-local static that every test shares. A
// parse failure throws out of whichever test calls it first.
const nlohmann::json& doc() {
  static const nlohmann::json d = nlohmann::json::parse(EmbeddedDocument());
  return d;
}

// Walks the tree depth first and appends every string stored under a "$ref" key, in document order
// and with duplicates. A "$ref" whose value is not a string is descended into instead.
void collectRefs(const nlohmann::json& j, std::vector<std::string>& out) {
  if (j.is_object()) {
    for (auto& [k, v] : j.items()) {
      if (k == "$ref" && v.is_string()) out.push_back(v.get<std::string>());
      else collectRefs(v, out);
    }
  } else if (j.is_array()) {
    for (auto& v : j) collectRefs(v, out);
  }
}

// A concrete request path for a template: every placeholder filled.
std::string concrete(const std::string& path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Each placeholder, from '{' through its '}', becomes "x-1", and the loop's increment then
    // steps past the '}'. For example "/runs/{run_id}/plan" becomes "/api/v2/runs/x-1/plan".
    if (path[i] == '{') {
      out += "x-1";
      i = path.find('}', i);
    } else {
      out += path[i];
    }
  }
  return "/api/v2" + out;
}

TEST(OpenAPIDocument, EmbeddedIsTheCommittedFile) {
  // Binary mode keeps line endings untranslated, so the committed file and the built-in copy are
  // compared byte for byte.
  std::ifstream f(std::string(DRAXL_SOURCE_DIR) + "/data/openapi/openapi.json", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(EmbeddedDocument(), ss.str());
}

TEST(OpenAPIDocument, Scale) {
  EXPECT_EQ(doc()["openapi"], "3.0.0");
  EXPECT_EQ(doc()["info"]["version"], "2.6.0");
  for (auto k : {"servers", "security", "tags"}) EXPECT_FALSE(doc()[k].empty()) << k;
  EXPECT_FALSE(doc()["components"]["securitySchemes"].empty());
  // Pins the document's size. Changing the document without updating these counts fails here
  // first.
  EXPECT_EQ(doc()["paths"].size(), 188u);
  EXPECT_EQ(doc()["components"]["schemas"].size(), 167u);
  std::map<std::string, int> methods;
  for (auto& [_, item] : doc()["paths"].items())
    for (auto& [m, __] : item.items()) methods[m]++;
  EXPECT_EQ(methods, (std::map<std::string, int>{{"delete", 40}, {"get", 151}, {"patch", 30}, {"post", 69}, {"put", 4}}));
}

TEST(OpenAPIDocument, OperationsAreComplete) {
  std::set<std::string> ids;
  for (auto& [path, item] : doc()["paths"].items()) {
    for (auto& [m, op] : item.items()) {
      SCOPED_TRACE(m + " " + path);
      std::string id = op.value("operationId", "");
      // ASSERT stops the case on an empty id, because id[0] below would otherwise read past the
      // end.
      ASSERT_FALSE(id.empty());
      EXPECT_TRUE(std::islower(static_cast<unsigned char>(id[0]))) << "camelCase";
      EXPECT_EQ(id.find_first_of("-_ "), std::string::npos);
      // insert reports false for an id already seen, which makes operationIds unique across the
      // whole document, not just within one path.
      EXPECT_TRUE(ids.insert(id).second) << "duplicate operationId " << id;
      EXPECT_FALSE(op.value("summary", "").empty());
      EXPECT_FALSE(op.value("description", "").empty());
      EXPECT_FALSE(op["tags"].empty());
      EXPECT_FALSE(op["responses"].empty());
      // Each path parameter must appear as {name} in its template. Placeholders in the template
      // that have no declared parameter are not checked.
      for (auto& p : op.value("parameters", nlohmann::json::array()))
        if (p["in"] == "path") {
          EXPECT_NE(path.find("{" + p["name"].get<std::string>() + "}"), std::string::npos);
        }
    }
  }
}

TEST(OpenAPIDocument, EveryRefResolves) {
  std::vector<std::string> refs;
  collectRefs(doc(), refs);
  // Guards against the walk silently finding nothing.
  ASSERT_GT(refs.size(), 500u);
  for (const auto& r : refs) {
    ASSERT_TRUE(r.starts_with("#/")) << r;
    // Dropping the leading '#' turns a local reference into a JSON pointer such as
    // "/components/schemas/Name", which is then looked up in the same document.
    EXPECT_TRUE(doc().contains(nlohmann::json::json_pointer(r.substr(1)))) << r;
  }
}

// Validators flag components nothing refers to; security schemes are used by name.
TEST(OpenAPIDocument, EveryComponentIsUsed) {
  std::vector<std::string> list;
  collectRefs(doc(), list);
  // A set, since one component is usually referenced many times.
  std::set<std::string> refs(list.begin(), list.end());
  std::set<std::string> schemes;
  // Security requirements are arrays of objects whose keys name schemes. Both the top-level list
  // and each operation's own list are gathered.
  auto named = [&](const nlohmann::json& security) {
    for (auto& req : security)
      for (auto& [name, _] : req.items()) schemes.insert(name);
  };
  named(doc()["security"]);
  for (auto& [_, item] : doc()["paths"].items())
    for (auto& [__, op] : item.items()) named(op.value("security", nlohmann::json::array()));
  // Every component outside securitySchemes must be referenced by the exact pointer
  // "#/components/<kind>/<name>". References from anywhere in the document count, including those
  // from other components.
  for (auto& [kind, table] : doc()["components"].items()) {
    for (auto& [name, _] : table.items()) {
      if (kind == "securitySchemes") EXPECT_TRUE(schemes.contains(name)) << name;
      else EXPECT_TRUE(refs.contains("#/components/" + kind + "/" + name)) << kind << " " << name;
    }
  }
}

TEST(OpenAPIDocument, HoldsThePathsTheProgramCalls) {
  auto s = LoadEmbeddedSchema();
  struct Call {
    const char* method;
    const char* path;
  } calls[] = {
      // task commands
      {"GET", "/runs/{run_id}"}, {"GET", "/runs/{run_id}/plan"}, {"GET", "/runs/{run_id}/policy-checks"},
      {"GET", "/policy-checks/{id}/output"}, {"GET", "/runs/{run_id}/task-stages"},
      {"GET", "/policy-evaluations/{policy_evaluation_id}"},
      {"GET", "/policy-evaluations/{policy_evaluation_id}/policy-set-outcomes"},
      {"GET", "/task-results/{task_result_id}"}, {"GET", "/applies/{id}"}, {"GET", "/workspaces/{workspace_id}"},
      {"GET", "/organizations/{organization_name}/workspaces/{workspace_name}"},
      {"GET", "/organizations/{organization_name}/projects"}, {"GET", "/organizations/{organization_name}/teams"},
      {"GET", "/organizations/{organization_name}/varsets"}, {"POST", "/organizations/{organization_name}/varsets"},
      {"POST", "/runs"}, {"GET", "/account/details"}, {"GET", "/authentication-tokens/{id}"},
      {"GET", "/workspaces/{workspace_id}/vars"}, {"POST", "/workspaces/{workspace_id}/vars"},
      {"PATCH", "/workspaces/{workspace_id}/vars/{id}"}, {"GET", "/varsets/{varset_id}/relationships/vars"},
      {"POST", "/varsets/{varset_id}/relationships/vars"}, {"PATCH", "/varsets/{varset_id}/relationships/vars/{id}"},
      // resource kinds: single, list and creation paths
      {"GET", "/runs/{id}"}, {"GET", "/projects/{id}"}, {"GET", "/teams/{id}"}, {"GET", "/varsets/{id}"},
      {"GET", "/organizations/{id}"}, {"GET", "/organizations"}, {"GET", "/plans/{id}"},
      {"GET", "/state-versions/{id}"}, {"GET", "/policy-sets/{id}"},
      {"GET", "/organizations/{organization_name}/policy-sets"},
      {"POST", "/organizations/{organization_name}/policy-sets"}, {"GET", "/vars/{id}"},
      {"GET", "/agent-pools/{id}"}, {"GET", "/organizations/{organization_name}/agent-pools"},
      {"POST", "/organizations/{organization_name}/agent-pools"}, {"GET", "/configuration-versions/{id}"},
      {"GET", "/cost-estimates/{id}"}, {"GET", "/notification-configurations/{id}"},
      {"GET", "/organization-memberships/{id}"},
      {"GET", "/organizations/{organization_name}/organization-memberships"}, {"GET", "/plan-exports/{id}"},
      {"GET", "/policy-checks/{id}"}, {"GET", "/tasks/{id}"}, {"GET", "/run-triggers/{id}"},
      {"GET", "/state-version-outputs/{id}"}, {"GET", "/subscriptions/{id}"}, {"GET", "/policies/{id}"},
      {"GET", "/organizations/{organization_name}/feature-sets"}, {"GET", "/oauth-clients/{id}"},
      {"GET", "/oauth-tokens/{id}"}, {"GET", "/agents/{id}"},
      {"POST", "/organizations/{organization_name}/workspaces"}, {"POST", "/organizations/{organization_name}/projects"},
      {"POST", "/organizations/{organization_name}/teams"},
      // the api command's examples
      {"GET", "/organizations/{organization}/workspaces"}, {"GET", "/workspaces/{workspace}/runs"},
      {"POST", "/projects"}, {"POST", "/workspaces/{workspace}/remote-state-consumers"}, {"POST", "/vars"},
      {"DELETE", "/workspaces/{id}"}, {"DELETE", "/organizations/{name}"}, {"DELETE", "/projects/{id}"},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // Templates are looked up through the loaded schema rather than the raw JSON, so PathByPath is
    // exercised as well.
    auto item = s->PathByPath(c.path);
    ASSERT_TRUE(item.has_value()) << item.error().Text();
    std::string m = c.method;
    // Lower-cased because the path item's operation keys are lower case, as the counts in Scale
    // show.
    for (auto& ch : m) ch = static_cast<char>(std::tolower(ch));
    EXPECT_TRUE(item->contains(m));
  }
  // Checks the reverse lookup: an operationId must resolve to its upper-case method and exact path
  // template.
  auto named = [&](const char* id, const char* method, const char* path) {
    auto op = s->OperationByID(id);
    ASSERT_TRUE(op.has_value()) << id;
    EXPECT_EQ(op->Method, method);
    EXPECT_EQ(op->Path, path);
  };
  named("getWorkspace", "GET", "/workspaces/{workspace_id}");
  named("listWorkspaces", "GET", "/organizations/{organization_name}/workspaces");
  named("listWorkspaceVars", "GET", "/workspaces/{workspace_id}/vars");
  named("getPlanJSONOutput", "GET", "/plans/{plan_id}/json-output");
  // Only the existence of this path is checked, not any method on it.
  EXPECT_TRUE(s->PathByPath("/workspaces/{workspace_id}/remote-state-consumers").has_value());
}

TEST(OpenAPIDocument, DeleteForEveryGatedResourceClass) {
  std::set<std::string> classes;
  for (auto& [path, item] : doc()["paths"].items())
    if (item.contains("delete")) classes.insert(execsession::ClassFromPath(concrete(path)));
  for (const auto& c : execsession::KnownClasses) EXPECT_TRUE(classes.contains(c)) << c;
}

TEST(OpenAPIDocument, HoldsEveryResourceKindsPaths) {
  auto s = LoadEmbeddedSchema();
  for (const auto& r : resource::All()) {
    // GetPath and ListPath are both checked for get and CreatePath for post. A kind with an empty
    // path skips that one check.
    for (auto [path, method] : {std::pair{r.GetPath, "get"}, {r.ListPath, "get"}, {r.CreatePath, "post"}}) {
      if (path.empty()) continue;
      auto item = s->PathByPath(path);
      ASSERT_TRUE(item.has_value()) << r.Name << ": " << path;
      EXPECT_TRUE(item->contains(method)) << r.Name << ": " << method << " " << path;
    }
  }
}

}  // namespace
}  // namespace draxl::openapi
