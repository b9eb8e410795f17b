/*
 * Tests the vorlent package: FindCloudConfig reading an organization and workspace from the .vl
 * files of the working directory, and ParseVLVars/ParseVLVarsFile turning variable files, in their
 * own syntax or in JSON, into ImportedVariable records. Each test writes its input into a TempDir
 * from the runner support code. It then checks either the parsed fields or the exact error text.
 * The working directory is process-wide state, so findFrom restores it after each lookup.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "draxl_runner.h"
#include "pkg/vorlent/vorlent.h"

namespace draxl::vorlent {
namespace {

using draxl::testing::TempDir;
using draxl::testing::WriteFile;

// A minimal configuration naming organization "acme" and workspace "prod" in a cloud block;
// several cases reuse it alone or with other content around it.
const char* kCloud = R"(vorlent {
  cloud {
    organization = "acme"
    workspaces {
      name = "prod"
    }
  }
}
)";

// Repeats link n times, e.g. chain(".b", 3) gives ".b.b.b"; used to build input nested deeper than
// the parsers accept.
std::string chain(const std::string& link, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += link;
  return s;
}

// Runs FindCloudConfig(".") from inside dir, as commands do.
errors::Result<CloudConfig> findFrom(const std::filesystem::path& dir) {
  // The lookup takes a relative ".", so the process has to sit in dir while it runs and is put
  // back afterwards.
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  auto r = FindCloudConfig(".");
  std::filesystem::current_path(old);
  return r;
}

// Each case writes its files into a fresh directory. The table pins down what the finder accepts:
// cloud blocks and "remote" backends only, no hostname, no required_providers beside the cloud
// block, string organizations only, and tag workspaces skipped. Files are taken in name order, and
// only lowercase .vl files at the top level count. A file that is too deeply nested is passed
// over, so a later file can still supply the answer.
TEST(FindCloudConfig, Cases) {
  struct Case {
    std::string what;
    std::map<std::string, std::string> files;
    std::string org, ws;  // empty: none found
  } cases[] = {
      {"cloud block", {{"main.vl", kCloud}}, "acme", "prod"},
      {"remote backend",
       {{"main.vl", "vorlent {\n  backend \"remote\" {\n    organization = \"o\"\n    workspaces { name = \"w\" }\n  }\n}\n"}},
       "o", "w"},
      {"other backend",
       {{"main.vl", "vorlent {\n  backend \"s3\" {\n    organization = \"o\"\n    workspaces { name = \"w\" }\n  }\n}\n"}},
       "", ""},
      {"provider requirements beside cloud",
       {{"main.vl", "vorlent {\n  required_providers {\n  }\n  cloud {\n    organization = \"o\"\n    workspaces { name = \"w\" }\n  }\n}\n"}},
       "", ""},
      {"hostname in cloud",
       {{"main.vl", "vorlent {\n  cloud {\n    hostname = \"h\"\n    organization = \"o\"\n    workspaces { name = \"w\" }\n  }\n}\n"}},
       "", ""},
      {"tags workspace skipped, next one used",
       {{"main.vl", "vorlent {\n  cloud {\n    organization = \"o\"\n    workspaces { tags = [\"a\"] }\n    workspaces { name = \"w2\" }\n  }\n}\n"}},
       "o", "w2"},
      {"organization not a string", {{"main.vl", "vorlent {\n  cloud {\n    organization = 1\n    workspaces { name = \"w\" }\n  }\n}\n"}}, "", ""},
      {"syntax error elsewhere", {{"main.vl", std::string(kCloud) + "resource \"x\" {\n"}}, "", ""},
      {"name order, first hit wins",
       {{"b.vl", kCloud}, {"a.vl", "vorlent {\n  cloud {\n    organization = \"first\"\n    workspaces { name = \"one\" }\n  }\n}\n"}},
       "first", "one"},
      {"only .vl files", {{"main.vl.bak", kCloud}, {"main.VL", kCloud}}, "", ""},
      {"subdirectories not read", {{"sub/main.vl", kCloud}}, "", ""},
      {"other blocks ignored", {{"main.vl", std::string("locals {\n  a = 1\n}\n") + kCloud}}, "acme", "prod"},
      {"too deep a chain skips the file",
       {{"a.vl", "vorlent {\n  cloud {\n    organization = true" + chain(" && true", 10000) +
                     "\n    workspaces { name = \"w\" }\n  }\n}\n"},
        {"b.vl", kCloud}},
       "acme", "prod"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    for (const auto& [name, content] : c.files) WriteFile(tmp.path() / name, content);
    auto r = findFrom(tmp.path());
    // An empty expected organization selects the error path, where both the error kind and its
    // exact message are checked.
    if (c.org.empty()) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Is(ErrNoCloudConfig));
      EXPECT_EQ(r.error().Text(), "no vorlent cloud/remote workspace configuration found");
    } else {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(r->Organization, c.org);
      EXPECT_EQ(r->Workspace, c.ws);
    }
  }
}

// Only the working directory is searched: from nested the nested main.vl wins over the top one,
// and from infra, which holds no .vl file, nothing is found although a configuration sits one
// level up.
TEST(FindCloudConfig, FromNestedWorkingDirectory) {
  TempDir tmp;
  auto nested = tmp.path() / "infra" / "envs" / "prod";
  WriteFile(tmp.path() / "main.vl",
            "vorlent {\n  cloud {\n    organization = \"top\"\n    workspaces { name = \"t\" }\n  }\n}\n");
  WriteFile(nested / "main.vl", kCloud);
  auto r = findFrom(nested);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Organization, "acme");
  EXPECT_EQ(r->Workspace, "prod");
  EXPECT_FALSE(findFrom(tmp.path() / "infra"));
}

TEST(VariableFiles, KDNValues) {
  TempDir tmp;
  auto path = tmp.path() / "x.vlvars";
  WriteFile(path, R"(region = "eu-west-1"
count = 3
obj = {b = 1, a = "x"}
nothing = null
list = [1, "<b>", true]
db_password = "p"
GITHUB_TOKEN = "g"
my_private_cert = "c"
)");
  auto r = ParseVLVarsFile(path.string());
  ASSERT_TRUE(r) << r.error().Text();
  std::map<std::string, ImportedVariable> byKey;
  for (const auto& v : *r) byKey[v.Key] = v;
  ASSERT_EQ(r->size(), 8u);
  // Keys sort by byte value, and uppercase letters come before lowercase, so GITHUB_TOKEN precedes
  // count and the rest.
  EXPECT_EQ(r->front().Key, "GITHUB_TOKEN") << "sorted by key";
  struct Want {
    std::string key, value;
    bool kdn, sensitive;
  } wants[] = {{"region", "eu-west-1", false, false},        {"count", "3", true, false},
               {"obj", R"({"a":"x","b":1})", true, false},    {"nothing", "null", true, false},
               {"list", R"([1,"\u003cb\u003e",true])", true, false}, {"db_password", "p", false, true},
               {"GITHUB_TOKEN", "g", false, true},            {"my_private_cert", "c", false, true}};
  for (const auto& w : wants) {
    SCOPED_TRACE(w.key);
    const auto& v = byKey.at(w.key);
    EXPECT_EQ(v.Value, w.value);
    EXPECT_EQ(v.KDN, w.kdn);
    EXPECT_EQ(v.Sensitive, w.sensitive);
    EXPECT_EQ(v.Category, "vorlent");
  }
}

// Errors carry the file name and a line,column-column range, evaluation errors are prefixed with
// the variable's name, and 1/0 fails only at JSON serialization because it evaluates to infinity.
TEST(VariableFiles, Failures) {
  struct Case {
    std::string content, want;
  } cases[] = {
      {"a = 1\nblk {\n}\n", "x.vlvars:2,1-4: Unexpected \"blk\" block; Blocks are not allowed here."},
      {"a = var.x\n", "evaluate a: x.vlvars:1,5-8: Variables not allowed; Variables may not be used here."},
      {"a = 1/0\n", "cannot serialize infinity as JSON"},
      {"x = a" + chain(".b", 10000) + "\n",
       "x.vlvars:1,5-406: Nesting too deep; Expressions or blocks are nested deeper than this reader allows."},
      {"a = \"x\n", "x.vlvars:1,7-7: Invalid multi-line string; Quoted strings may not be split over multiple lines. "
                    "To produce a multi-line string, either use the \\n escape to represent a newline character or use "
                    "the \"heredoc\" multi-line template syntax."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    auto r = ParseVLVars(c.content, "x.vlvars");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
  }
  // A file that cannot be opened is reported as an error result naming the path.
  auto missing = ParseVLVarsFile("/nonexistent/x.vlvars");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open /nonexistent/x.vlvars: no such file or directory");
}

// JSON numbers come back in shortest form: 2.50 becomes 2.5, 1e21 and 0.0000001 switch to exponent
// notation, objects are rewritten with sorted keys and &, <, > escaped, and null stays the text
// null.
TEST(VariableFiles, JSON) {
  auto r = ParseVLVars(R"({"s": "v", "n": 10, "f": 2.50, "big": 1e21, "tiny": 0.0000001, "o": {"b": [1, null], "a": "<&>"}, "z": null, "api_key": "k"})",
                       "vars.json");
  ASSERT_TRUE(r) << r.error().Text();
  std::map<std::string, ImportedVariable> byKey;
  for (const auto& v : *r) byKey[v.Key] = v;
  EXPECT_EQ(byKey["s"].Value, "v");
  EXPECT_FALSE(byKey["s"].KDN);
  EXPECT_EQ(byKey["n"].Value, "10");
  EXPECT_TRUE(byKey["n"].KDN);
  EXPECT_EQ(byKey["f"].Value, "2.5");
  EXPECT_EQ(byKey["big"].Value, "1e+21");
  EXPECT_EQ(byKey["tiny"].Value, "1e-7");
  EXPECT_EQ(byKey["o"].Value, R"({"a":"\u003c\u0026\u003e","b":[1,null]})");
  EXPECT_EQ(byKey["z"].Value, "null");
  EXPECT_TRUE(byKey["api_key"].Sensitive);
  // Nesting is bounded before anything walks it.
  auto deep = ParseVLVars("{\"x\": " + chain("[", 40000) + chain("]", 40000) + "}", "vars.json");
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().Text().find("exceeded maximum nesting depth"), std::string::npos) << deep.error().Text();
  // 500 levels are within the bound, and the arrays come back as the same text.
  auto fine = ParseVLVars("{\"x\": " + chain("[", 500) + chain("]", 500) + "}", "vars.json");
  ASSERT_TRUE(fine) << fine.error().Text();
  EXPECT_EQ(fine->front().Value, chain("[", 500) + chain("]", 500));
  // The top level must be an object, and a truncated document is an error.
  EXPECT_FALSE(ParseVLVars("[1]", "vars.json"));
  EXPECT_FALSE(ParseVLVars("{", "vars.json"));
}

// Sensitivity is judged from the key alone, in any letter case, as Secret and GITHUB_TOKEN show;
// region, name and the fragment tok do not count.
TEST(VariableFiles, SensitiveNames) {
  for (auto k : {"db_password", "GITHUB_TOKEN", "my_private_cert", "Secret", "AWS_ACCESS_KEY", "passwd", "credentials"})
    EXPECT_TRUE(LooksSensitive(k)) << k;
  for (auto k : {"region", "name", "tok"}) EXPECT_FALSE(LooksSensitive(k)) << k;
}

}  // namespace
}  // namespace draxl::vorlent
