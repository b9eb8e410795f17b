// variable import through the built binary against the HTTPS stand-in: which
// variables are created, updated or refused, where they go, what a dry run
// sends (nothing that writes), and that secret values never reach the
// terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "draxl_runner.h"
#include "standin_helper.h"

namespace draxl::testing {
namespace {

using nlohmann::json;

// Returns the `data.attributes` object of a recorded write; it throws if the body is not JSON.
json attrs(const standin::RecordedRequest& r) { return json::parse(r.body)["data"]["attributes"]; }

// The variable of `key` (and category) under `parent`, or null.
json storedVar(standin::Server& s, const std::string& parent, const std::string& key, const std::string& category) {
  return s.WithStore([&](standin::Store& st) {
    for (auto* v : st.List("vars", parent))
      if ((*v)["attributes"]["key"] == key && (*v)["attributes"]["category"] == category) return *v;
    return json();
  });
}

class VariableImport : public StandinTest {
 protected:
  // Writes the file into this test's temporary directory and returns its full path; when the test
  // sets the directory as the working directory, a bare file name also works.
  std::filesystem::path file(const std::string& name, const std::string& content) {
    auto p = dir.path() / name;
    WriteFile(p, content);
    return p;
  }
  // Each test object gets its own directory, so files from one test are not seen by another.
  TempDir dir;
};

TEST_F(VariableImport, CreateUpdateAndRefusalWithoutOverwrite) {
  auto vars = file("prod.vlvars",
                   "image = \"web:2.0\"\nregion = \"us-east-1\"\napi_token = \"tok-123456\"\n"
                   "zones = [\"a\", \"b\"]\nreplicas = 3\n");
  const std::vector<std::string> base = {"variable", "import", vars.string(), "--organization", "acme",
                                         "--workspace", "web-prod"};

  // "image" exists as a vorlent variable: nothing is written.
  auto refused = d.Run(base);
  // "image" already exists, so the whole import is refused before any variable is written,
  // including the four new ones.
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("variables already exist; rerun with --overwrite to update: image (vorlent)"),
            std::string::npos)
      << refused.err;
  EXPECT_TRUE(Writes(*s).empty());

  auto args = base;
  args.push_back("--overwrite");
  auto r = d.Run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  // Five variables: the four new keys are created and "image" is updated, giving 4 + 1.
  EXPECT_NE(r.err.find("imported 5 variables into workspace \"web-prod\" (4 created, 1 updated)\n"), std::string::npos)
      << r.err;
  auto w = Writes(*s);
  ASSERT_EQ(w.size(), 5u);
  std::map<std::string, standin::RecordedRequest> byKey;
  // Writes are indexed by key, so the order in which they were sent is not checked.
  for (const auto& q : w) byKey[attrs(q)["key"]] = q;
  EXPECT_EQ(byKey["image"].method, "PATCH");
  // An update is a PATCH to the existing variable's own id, while creations POST to the
  // workspace's vars collection.
  EXPECT_EQ(byKey["image"].path, "/api/v2/workspaces/ws-webprod/vars/var-webprod-image");
  for (const char* k : {"region", "api_token", "zones", "replicas"}) {
    EXPECT_EQ(byKey[k].method, "POST") << k;
    EXPECT_EQ(byKey[k].path, "/api/v2/workspaces/ws-webprod/vars") << k;
  }
  // Exact body text for a plain string: keys sorted, `kdn` false and `sensitive` false.
  EXPECT_EQ(byKey["region"].body,
            R"({"data":{"attributes":{"category":"vorlent","kdn":false,"key":"region","sensitive":false,"value":"us-east-1"}}})");
  EXPECT_EQ(attrs(byKey["zones"])["value"], R"(["a","b"])");
  EXPECT_EQ(attrs(byKey["zones"])["kdn"], true);
  EXPECT_EQ(attrs(byKey["replicas"])["value"], "3");
  EXPECT_EQ(attrs(byKey["replicas"])["kdn"], true);
  EXPECT_EQ(attrs(byKey["api_token"])["sensitive"], true);
  EXPECT_EQ(attrs(byKey["region"])["sensitive"], false);
  EXPECT_EQ(storedVar(*s, "workspaces/ws-webprod", "image", "vorlent")["attributes"]["value"], "web:2.0");
  EXPECT_EQ(r.out, "");
  // The sensitive value from the file is not echoed on stderr.
  EXPECT_EQ(r.err.find("tok-123456"), std::string::npos);
}

TEST_F(VariableImport, DuplicatesCountPerCategory) {
  // DB_PASSWORD exists as an env variable of web-prod; image as a vorlent one.
  d.SetEnv("image", "from-env");
  d.SetEnv("DB_PASSWORD", "s3cret-value");
  const std::vector<std::string> base = {"variable", "import", "--organization", "acme", "--workspace", "web-prod"};

  auto args = base;
  for (const char* a : {"-e", "image"}) args.push_back(a);
  auto r = d.Run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  auto w = Writes(*s);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].method, "POST");
  EXPECT_EQ(attrs(w[0])["category"], "env");
  EXPECT_EQ(attrs(w[0])["sensitive"], true);  // environment variables always are

  // Clears the first import's requests so the empty-writes check below covers only the refused
  // run.
  s->ClearRequests();
  args = base;
  for (const char* a : {"-e", "DB_PASSWORD"}) args.push_back(a);
  auto dup = d.Run(args);
  EXPECT_EQ(dup.status, 1);
  EXPECT_NE(dup.err.find("variables already exist; rerun with --overwrite to update: DB_PASSWORD (env)"),
            std::string::npos)
      << dup.err;
  EXPECT_TRUE(Writes(*s).empty());
}

TEST_F(VariableImport, EnvironmentVariables) {
  d.SetEnv("EMPTY_ONE", "");
  d.SetEnv("REGION", "eu-north-1");
  // A name not set fails before any request, even after set ones.
  auto unset = d.Run({"variable", "import", "-e", "REGION", "-e", "NOT_SET_ANYWHERE", "--organization", "acme",
                      "--workspace", "web-prod"});
  EXPECT_EQ(unset.status, 1);
  EXPECT_NE(unset.err.find("environment variable \"NOT_SET_ANYWHERE\" is not set"), std::string::npos) << unset.err;
  // The missing name is caught before any request is made, even though REGION, listed before it,
  // is set.
  EXPECT_TRUE(s->Requests().empty());

  // Empty values are imported; a name given twice is one variable.
  auto r = d.Run({"variable", "import", "-e", "EMPTY_ONE", "-e", "REGION", "-e", "REGION", "--organization", "acme",
                  "--workspace", "web-staging"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto w = Writes(*s);
  // REGION given twice produces a single write, and the writes follow the order of the `-e` flags.
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(attrs(w[0])["key"], "EMPTY_ONE");
  EXPECT_EQ(attrs(w[0])["value"], "");
  EXPECT_EQ(attrs(w[1])["key"], "REGION");
  EXPECT_NE(r.err.find("imported 2 variables into workspace \"web-staging\" (2 created, 0 updated)"),
            std::string::npos)
      << r.err;
}

TEST_F(VariableImport, VariableSetFoundByName) {
  d.SetEnv("FEATURE_FLAG", "on");
  // The organization comes from the environment, so no `--organization` flag is needed.
  d.SetEnv("DRAXL_ORGANIZATION", "acme");
  auto r = d.Run({"variable", "import", "-e", "FEATURE_FLAG", "--variable-set-name", "shared-env"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto look = s->RequestsTo("/api/v2/organizations/acme/varsets");
  ASSERT_EQ(look.size(), 1u);
  // The set is looked up by name through the `q` query parameter.
  EXPECT_EQ(look[0].Param("q"), "shared-env");
  auto w = Writes(*s);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].method, "POST");
  EXPECT_EQ(w[0].path, "/api/v2/varsets/varset-shared/relationships/vars");
  EXPECT_NE(r.err.find("imported 1 variables into variable set \"shared-env\" (1 created, 0 updated)"),
            std::string::npos)
      << r.err;

  // Overwriting goes to the set's own variable.
  s->ClearRequests();
  auto vars = file("set.vlvars", "region = \"ap-south-1\"\n");
  // No `--organization` here: the `DRAXL_ORGANIZATION` value set above still applies to the same
  // runner.
  auto o = d.Run({"variable", "import", vars.string(), "--variable-set-name", "shared-env", "--overwrite"});
  ASSERT_EQ(o.status, 0) << o.err;
  w = Writes(*s);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].method, "PATCH");
  EXPECT_EQ(w[0].path, "/api/v2/varsets/varset-shared/relationships/vars/var-shared-region");
}

TEST_F(VariableImport, VariableSetCreatedWhenMissing) {
  auto vars = file("new.vlvars", "colour = \"blue\"\n");
  // "shared" only partly matches "shared-env": not the same set.
  auto r = d.Run({"variable", "import", vars.string(), "--organization", "acme", "--variable-set-name", "shared"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto w = Writes(*s);
  // Two writes in order: creating the set, then the variable inside it.
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].path, "/api/v2/organizations/acme/varsets");
  EXPECT_EQ(json::parse(w[0].body)["data"]["attributes"]["name"], "shared");
  std::string id = s->WithStore([](standin::Store& st) {
    for (auto* v : st.List("varsets", "organizations/acme"))
      if ((*v)["attributes"]["name"] == "shared") return (*v)["id"].get<std::string>();
    return std::string();
  });
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(w[1].path, "/api/v2/varsets/" + id + "/relationships/vars");
  EXPECT_EQ(storedVar(*s, "varsets/" + id, "colour", "vorlent")["attributes"]["value"], "blue");
}

TEST_F(VariableImport, DryRunsWriteNothing) {
  d.SetEnv("AWS_SECRET_ACCESS_KEY", "very-secret-value");
  auto vars = file("dry.vlvars", "image = \"web:9\"\ndb_password = \"pw-98765\"\n");

  // A set that does not exist: the creation is reported, not done.
  auto missing = d.Run({"variable", "import", vars.string(), "-e", "AWS_SECRET_ACCESS_KEY", "--organization", "acme",
                        "--variable-set-name", "brand-new", "--dry-run"});
  ASSERT_EQ(missing.status, 0) << missing.err;
  // The file's variables are listed in key order (db_password before image, though the file has
  // them the other way round), followed by the env variable.
  EXPECT_NE(missing.err.find("DRY RUN: would create variable set \"brand-new\"\n"
                             "DRY RUN: would create vorlent variable \"db_password\" in variable set \"brand-new\"\n"
                             "DRY RUN: would create vorlent variable \"image\" in variable set \"brand-new\"\n"
                             "DRY RUN: would create env variable \"AWS_SECRET_ACCESS_KEY\" in variable set "
                             "\"brand-new\"\n"),
            std::string::npos)
      << missing.err;

  // An existing workspace: updates and creations reported.
  auto ws = d.Run({"variable", "import", vars.string(), "--organization", "acme", "--workspace", "web-prod",
                   "--overwrite", "--dry-run"});
  ASSERT_EQ(ws.status, 0) << ws.err;
  EXPECT_NE(ws.err.find("DRY RUN: would create vorlent variable \"db_password\" in workspace \"web-prod\"\n"
                        "DRY RUN: would update vorlent variable \"image\" in workspace \"web-prod\"\n"),
            std::string::npos)
      << ws.err;
  // A dry run reports what it would do but prints no "imported" summary.
  EXPECT_EQ(ws.err.find("imported"), std::string::npos);

  // The refusal still applies under --dry-run.
  auto refused = d.Run({"variable", "import", vars.string(), "--organization", "acme", "--workspace", "web-prod",
                        "--dry-run"});
  // Without `--overwrite`, the existing "image" is still refused, and the run exits with 1.
  EXPECT_EQ(refused.status, 1);

  EXPECT_TRUE(Writes(*s).empty());
  // None of the three runs shows either secret on stderr or prints anything on stdout.
  for (const auto& r : {missing, ws, refused}) {
    EXPECT_EQ(r.err.find("very-secret-value"), std::string::npos);
    EXPECT_EQ(r.err.find("pw-98765"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(VariableImport, DryRunLookupFailureIsNoSuccess) {
  d.SetEnv("X_VALUE", "1");
  struct Case {
    standin::Reply reply;
    int status;
  };
  // How a failed set lookup maps to an exit status: 401 to 3, 404 to 2, 422 to 1.
  const std::vector<Case> cases = {
      {standin::Reply::Error(401, "unauthorized"), 3},
      {standin::Reply::Error(404, "not found"), 2},
      {standin::Reply::Error(422, "invalid", "bad query"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    s->Script("GET", "/api/v2/organizations/acme/varsets", {c.reply});
    auto r = d.Run({"variable", "import", "-e", "X_VALUE", "--organization", "acme", "--variable-set-name",
                    "brand-new", "--dry-run"});
    EXPECT_EQ(r.status, c.status) << r.err;
    // A failed lookup is not taken to mean the set is missing, so no creation is reported.
    EXPECT_EQ(r.err.find("would create"), std::string::npos) << r.err;
  }
  // A server that keeps failing: exit status 5 after the retries.
  std::vector<standin::Reply> down(10, standin::Reply::Status(503).WithHeader("Retry-After", "0"));
  s->Script("GET", "/api/v2/organizations/acme/varsets", down);
  auto r = d.Run({"variable", "import", "-e", "X_VALUE", "--organization", "acme", "--variable-set-name", "brand-new",
                  "--dry-run"});
  // Once the retries run out, the server failure exits with status 5.
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_EQ(r.err.find("would create"), std::string::npos) << r.err;
  EXPECT_TRUE(Writes(*s).empty());
}

TEST_F(VariableImport, SecretsStayOutOfErrors) {
  // A service that echoes the value it refuses.
  s->Handle("POST", "^/api/v2/workspaces/ws-webstaging/vars$",
            [](const standin::RecordedRequest& q, standin::Store&) -> std::optional<standin::Reply> {
              auto a = json::parse(q.body)["data"]["attributes"];
              return standin::Reply::Error(422, "invalid value " + a["value"].get<std::string>(),
                                           "value " + a["value"].get<std::string>() + " is not allowed");
            });
  d.SetEnv("SERVICE_KEY", "zz-echoed-secret");
  auto r = d.Run({"variable", "import", "-e", "SERVICE_KEY", "--organization", "acme", "--workspace", "web-staging"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("zz-echoed-secret"), std::string::npos) << r.err;
  // The echoed value is replaced with `<redacted>` rather than dropping the whole message.
  EXPECT_NE(r.err.find("<redacted>"), std::string::npos) << r.err;

  // A broken JSON variable file: the decoder's quote of what it read is dropped.
  auto broken = file("broken.json", "{\"db_password\": \"hunter2-secret}");
  auto p = d.Run({"variable", "import", broken.string(), "--organization", "acme", "--workspace", "web-staging"});
  EXPECT_EQ(p.status, 1);
  EXPECT_NE(p.err.find("failed parsing vlvars file: "), std::string::npos) << p.err;
  EXPECT_EQ(p.err.find("hunter2"), std::string::npos) << p.err;
}

TEST_F(VariableImport, TargetChecksComeFirst) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Expected stderr fragments: target errors come before the usage check, and the usage check
  // comes before any attempt to read the file.
  const std::vector<Case> cases = {
      {{"variable", "import", "-e", "PATH"},
       "could not resolve target workspace; set --organization and --workspace or run inside a repository with "
       "vorlent cloud configuration"},
      {{"variable", "import", "-e", "PATH", "--organization", "acme"}, "could not resolve target workspace"},
      {{"variable", "import", "-e", "PATH", "--variable-set-name", "x"},
       "--organization or profile default organization is required when targeting a variable set and no vorlent "
       "cloud configuration was found"},
      // Nothing to import: the usage, once the target is known.
      {{"variable", "import", "--organization", "acme", "--workspace", "web-prod"}, "Usage:"},
      {{"variable", "import", "a.vlvars", "b.vlvars"}, "Usage:"},
      {{"variable", "import", "/nonexistent/x.vlvars", "--organization", "acme", "--workspace", "web-prod"},
       "failed parsing vlvars file: "},
  };
  // The error printer wraps long lines; compare the words.
  auto flat = [](std::string t) {
    // Takes a copy, so `r.err` in the failure message keeps its original line breaks.
    std::replace(t.begin(), t.end(), '\n', ' ');
    return t;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = d.Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(flat(r.err).find(c.err), std::string::npos) << r.err;
  }
  // No case sends a single request, so every check here runs before any network use.
  EXPECT_TRUE(s->Requests().empty());
}

TEST_F(VariableImport, TargetFromTheLocalCloudBlock) {
  file("main.vl", "vorlent {\n  cloud {\n    organization = \"acme\"\n    workspaces {\n      name = \"web-staging\"\n"
                  "    }\n  }\n}\n");
  file("terraform.vlvars", "size = \"large\"\n");
  // Running from the temporary directory lets the bare "terraform.vlvars" resolve and lets the
  // cloud block supply both organization and workspace.
  d.SetCwd(dir.path());
  auto r = d.Run({"variable", "import", "terraform.vlvars"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The workspace is looked up by name in the cloud block's organization, and then the variable is
  // written under its id.
  EXPECT_EQ(s->RequestsTo("/api/v2/organizations/acme/workspaces/web-staging").size(), 1u);
  auto w = Writes(*s);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].path, "/api/v2/workspaces/ws-webstaging/vars");

  // An unknown workspace is the service's not-found.
  auto gone = d.Run({"variable", "import", "terraform.vlvars", "--workspace", "no-such-workspace"});
  EXPECT_EQ(gone.status, 2) << gone.err;
}

TEST_F(VariableImport, AFailingWriteStopsTheRest) {
  auto vars = file("three.vlvars", "a_one = \"1\"\nb_two = \"2\"\nc_three = \"3\"\n");
  // The first POST succeeds and the second gets a 422, so the third variable is never sent.
  s->Script("POST", "/api/v2/workspaces/ws-apiprod/vars",
            {standin::Reply::Status(201, R"({"data":{"id":"var-x","type":"vars"}})"), standin::Reply::Error(422, "nope")});
  auto r = d.Run({"variable", "import", vars.string(), "--organization", "acme", "--workspace", "api-prod"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Writes(*s).size(), 2u);
  // After a partial failure there is no "imported" summary, even though one variable was created.
  EXPECT_EQ(r.err.find("imported"), std::string::npos);
}

}  // namespace
}  // namespace draxl::testing
