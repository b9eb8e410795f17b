/*
 * Checks the JSON:API displayer by building it from a fixture with NewJSONAPIDisplayer and
 * printing it through an Outputter into in-memory test streams. Each case is printed twice, once
 * plain and once with a forced true-colour profile, and the coloured text must equal the plain
 * text once ANSI escape sequences are stripped. Other tests cover which envelopes are rejected,
 * how attributes and relationships flatten into template rows, how keys become labels, and
 * documents nested close to or past the encoder's depth limit.
 */
#include "pkg/format/jsonapi.h"

#include <gtest/gtest.h>

namespace draxl::format {
namespace {

// Drops CSI sequences. After ESC and '[', it skips parameter bytes up to the final byte in
// 0x40–0x7E, and the loop's increment then steps past that final byte. For example,
// "\x1b[1mx\x1b[0m" becomes "x". A lone ESC with no '[' after it is kept. An unterminated sequence
// swallows the rest of the string.
std::string stripEscapes(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7E)) ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

// Streams get a colour profile only when color is set. Without it, the Testing streams report
// colour as off. A failed Display is recorded as a non-fatal expectation, and whatever was written
// is still returned, so the case's text comparison also reports.
std::string render(const Displayer& d, Format forced, bool color) {
  auto io = std::make_shared<iostreams::Testing>();
  if (color) io->ForcedColorProfile(iostreams::Profile::TrueColor);
  Outputter o(io);
  o.SetFormat(forced);
  auto st = o.Display(d);
  EXPECT_TRUE(st) << st.error().Text();
  return io->Output.String();
}

// Single resource with a null description, a nested object, a list, keys holding a space and a
// quote, and relationships of three shapes. The expected output below keeps only the project id
// among the relationships. It also has no rows for "actions" or either odd key.
const char kWorkspace[] = R"({"data":{"id":"ws-1","type":"workspaces","attributes":{
  "name":"web","description":null,"execution-mode":"remote","locked":false,
  "actions":{"is-destroyable":true},"actions-x":"shown","vcs-repo":{"branch":"main"},"tags":["a","b"],
  "bad key":"x","quote\"d":"y"},
  "relationships":{"project":{"data":{"id":"prj-1","type":"projects"}},"runs":{"data":[{"id":"run-1"}]},
  "latest":{"links":{"related":"/x"}}}}})";

// Two-item collection. In table form only five columns are shown, so "auto-apply" and "zeta" never
// appear.
const char kWorkspaces[] = R"({"data":[
  {"id":"ws-1","type":"workspaces","attributes":{"name":"web","description":"front","execution-mode":"remote",
   "locked":false,"auto-apply":true,"zeta":"z"}},
  {"id":"ws-2","type":"workspaces","attributes":{"name":"api","execution-mode":"agent","locked":true}}]})";

// Once a project relationship is present, a Project column sits between Description and Execution
// Mode. Neither "resource-count" nor "auto-apply" becomes a column.
const char kAllWorkspaceColumns[] = R"({"data":[{"id":"ws-1","type":"workspaces","attributes":{"name":"web",
  "description":"d","execution-mode":"remote","locked":false,"resource-count":3,"auto-apply":true},
  "relationships":{"project":{"data":{"id":"prj-1","type":"projects"}}}}]})";

const char kOrganizations[] = R"({"data":[{"id":"acme","type":"organizations",
  "attributes":{"name":"acme","email":"ops@acme.test","external-id":"org-Abc1"}}]})";

struct Case {
  std::string name;
  std::string doc;
  Format format;
  // Only the plain form is stored, because coloured output is compared after stripping escapes.
  std::string want;  // without colour
};

// Pretty output pads each label so that values start one space after the longest "Label:". Table
// columns are separated by three spaces, and the last column is padded too, as in "false ". An
// empty collection prints "Listed 0 items." in pretty form and a lone newline as a table.
const Case kCases[] = {
    {"single pretty", kWorkspace, Format::None,
     "ID:              ws-1\n"
     "Resource:        workspaces\n"
     "Name:            web\n"
     "Description:     <no value>\n"
     "Project:         prj-1\n"
     "Execution Mode:  remote\n"
     "Locked:          false\n"
     "Actions X:       shown\n"
     "Tags.0:          a\n"
     "Tags.1:          b\n"
     "VCS Repo.Branch: main\n"},
    {"single markdown", kWorkspace, Format::Markdown,
     "\n"
     "| Field           | Value      |\n"
     "| --------------- | ---------- |\n"
     "| ID              | ws-1       |\n"
     "| Resource        | workspaces |\n"
     "| Name            | web        |\n"
     "| Description     | <no value> |\n"
     "| Project         | prj-1      |\n"
     "| Execution Mode  | remote     |\n"
     "| Locked          | false      |\n"
     "| Actions X       | shown      |\n"
     "| Tags.0          | a          |\n"
     "| Tags.1          | b          |\n"
     "| VCS Repo.Branch | main       |\n"
     "\n"},
    {"collection table", kWorkspaces, Format::None,
     "ID     Name   Description   Execution Mode   Locked\n"
     "ws-1   web    front         remote           false \n"
     "ws-2   api    <no value>    agent            true  \n"},
    {"collection pretty", kWorkspaces, Format::Pretty,
     "ID:             ws-1\n"
     "Name:           web\n"
     "Description:    front\n"
     "Execution Mode: remote\n"
     "Locked:         false\n"
     "---\n"
     "ID:             ws-2\n"
     "Name:           api\n"
     "Description:    <no value>\n"
     "Execution Mode: agent\n"
     "Locked:         true\n"},
    {"collection markdown", kWorkspaces, Format::Markdown,
     "\n"
     "| ID   | Name | Description | Execution Mode | Locked |\n"
     "| ---- | ---- | ----------- | -------------- | ------ |\n"
     "| ws-1 | web  | front       | remote         | false  |\n"
     "| ws-2 | api  | <no value>  | agent          | true   |\n"
     "\n"},
    {"six workspace columns", kAllWorkspaceColumns, Format::None,
     "ID     Name   Description   Project   Execution Mode   Locked\n"
     "ws-1   web    d             prj-1     remote           false \n"},
    {"organizations", kOrganizations, Format::None,
     "Name   Email           ID      \n"
     "acme   ops@acme.test   org-Abc1\n"},
    {"organizations markdown", kOrganizations, Format::Markdown,
     "\n"
     "| Name | Email         | ID       |\n"
     "| ---- | ------------- | -------- |\n"
     "| acme | ops@acme.test | org-Abc1 |\n"
     "\n"},
    {"empty pretty", R"({"data":[]})", Format::Pretty, "Listed 0 items.\n"},
    {"empty table", R"({"data":[]})", Format::None, "\n"},
    {"empty markdown", R"({"data":[]})", Format::Markdown, "\n|  |\n||\n\n"},
    {"empty json", R"({"data":[],"links":{"next":null}})", Format::JSON,
     "{\n  \"data\": [],\n  \"links\": {\n    \"next\": null\n  }\n}\n"},
    {"no attributes", R"({"data":{"id":"ws-9","type":"workspaces"}})", Format::None,
     "ID:       ws-9\nResource: workspaces\n"},
    {"organization json", kOrganizations, Format::JSON,
     "{\n  \"data\": [\n    {\n      \"attributes\": {\n        \"email\": \"ops@acme.test\",\n"
     "        \"external-id\": \"org-Abc1\",\n        \"name\": \"acme\"\n      },\n      \"id\": \"acme\",\n"
     "      \"type\": \"organizations\"\n    }\n  ]\n}\n"},
};

// Three checks per case: plain output matches want, colour leaves the text unchanged, and escapes
// appear exactly when the format is styled and there are cells to style.
TEST(JSONAPIDisplayer, RendersInEveryFormatWithAndWithoutColour) {
  for (const auto& c : kCases) {
    auto d = NewJSONAPIDisplayer(c.doc, {});
    ASSERT_TRUE(d) << c.name;
    std::string plain = render(*d, c.format, false);
    EXPECT_EQ(plain, c.want) << c.name;
    std::string colored = render(*d, c.format, true);
    // Colour never changes the layout.
    EXPECT_EQ(stripEscapes(colored), plain) << c.name;
    // Markdown and JSON must stay free of escapes even under a colour profile.
    bool styled = c.format == Format::None || c.format == Format::Pretty || c.format == Format::Table;
    // has_cells depends only on the case name containing "empty", so a new case without cells
    // needs that word in its name.
    bool has_cells = c.name.find("empty") == std::string::npos;
    EXPECT_EQ(colored != plain, styled && has_cells) << c.name;
  }
}

// The header cell "ID" must be followed directly by the reset sequence and only then its padding,
// so any underline covers the text alone. The "4m" search checks that an underline attribute is
// present at all.
TEST(JSONAPIDisplayer, HeaderUnderlineStopsBeforePadding) {
  auto d = NewJSONAPIDisplayer(kOrganizations, {});
  ASSERT_TRUE(d);
  std::string colored = render(*d, Format::Table, true);
  std::string header = colored.substr(0, colored.find('\n'));
  // "ID" is padded to the column width; the padding is outside the style.
  auto pos = header.find("ID\x1b[0m      ");
  EXPECT_NE(pos, std::string::npos) << header;
  EXPECT_NE(header.find("4m"), std::string::npos) << header;
}

TEST(JSONAPIDisplayer, Envelope) {
  // Each of these fails with ErrNotJSONAPI and one fixed message. They include an errors document,
  // a resource with no id, and a collection where only the second item is malformed.
  const std::string bad[] = {
      "",          "not json",  "[]",  "{}",  R"({"data":null})", R"({"data":1})", R"({"data":"x"})",
      R"({"data":[1]})", R"({"data":{}})", R"({"data":{"id":"1","attributes":"s"}})",
      R"({"data":[{"id":"1"},{"id":"2","attributes":[1]}]})", R"({"errors":[{"status":"404"}]})",
  };
  for (const auto& b : bad) {
    auto d = NewJSONAPIDisplayer(b, {});
    ASSERT_FALSE(d) << b;
    EXPECT_TRUE(d.error().Is(ErrNotJSONAPI)) << b;
    EXPECT_EQ(d.error().Text(), "not a JSON:API envelope");
  }
  // A single resource defaults to pretty output and a collection to a table.
  auto single = NewJSONAPIDisplayer(kWorkspace, {});
  ASSERT_TRUE(single);
  EXPECT_FALSE(single->IsCollection());
  EXPECT_EQ(single->DefaultFormat(), Format::Pretty);
  EXPECT_EQ(single->ResourceType(), "workspaces");
  auto list = NewJSONAPIDisplayer(R"({"data":[{"id":"x"},{"id":"y","type":"teams"}]})", {});
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->IsCollection());
  EXPECT_EQ(list->DefaultFormat(), Format::Table);
  // The first item has no type, and the type "teams" comes from the second item.
  EXPECT_EQ(list->ResourceType(), "teams");
}

// From the expected payload: nested objects and lists flatten to dotted leaf paths ("a.b.c",
// "l.0.1"), and the empty object and empty list leave no key. The attribute "id" replaces the
// resource id. The project relationship without an id gives null and replaces the "project"
// attribute. The malformed "bad" relationship and the list relationship "many" add nothing. The
// type is stored under a reserved key.
TEST(JSONAPIDisplayer, Rows) {
  auto d = NewJSONAPIDisplayer(R"({"data":{"id":"1","type":"t","attributes":{"id":"attr-id","a":{"b":{"c":1},"e":{}},
      "l":[[1,2],[]],"project":"attr","n":null},
      "relationships":{"project":{"data":{"type":"projects"}},"bad":"x","many":{"data":[{"id":"m"}]}}}})", {});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->TemplatedPayload().dump(),
            R"({"__JSONAPI_RESOURCE_TYPE__":"t","a.b.c":1,"id":"attr-id","l.0.0":1,"l.0.1":2,"n":null,"project":null})");
}

// Words split on '-' and '.', the dots are kept, and each word gets a capital first letter. Listed
// initialisms are upper-cased, including plurals ("ids" gives "IDs"). Any other capitals are
// lowered ("IP" gives "Ip"), and '_' is not a separator.
TEST(JSONAPIDisplayer, Labels) {
  struct Case {
    std::string key, want;
  };
  const Case cases[] = {
      {"resource-count", "Resource Count"},
      {"vcs-repo.oauth-token-id", "VCS Repo.OAuth Token ID"},
      {"tags.0", "Tags.0"},
      {"ids", "IDs"},
      {"api-url", "API URL"},
      {"IP", "Ip"},
      {"sso-saml-ttl-kpis-rum-scim-ssh-cidr-https-http", "SSO SAML TTL KPIs RUM SCIM SSH CIDR HTTPS HTTP"},
      {"mixedCase", "Mixedcase"},
      {"snake_case", "Snake_case"},
  };
  for (const auto& c : cases) EXPECT_EQ(KebabToLabel(c.key), c.want) << c.key;
}

TEST(JSONAPIDisplayer, DeepDocumentsDoNotCrash) {
  // Ten levels below the limit leaves room for the envelope objects around the array, so the
  // document still parses.
  const int depth = jsonenc::kMaxDepth - 10;
  std::string deep = std::string(depth, '[') + "1" + std::string(depth, ']');
  std::string doc = R"({"data":{"id":"1","type":"t","attributes":{"deep":)" + deep + "}}}";
  auto d = NewJSONAPIDisplayer(doc, {});
  ASSERT_TRUE(d) << d.error().Text();
  // (Indented JSON of such a document is quadratic in size, as indenting
  // is; jsonenc's own tests encode it compactly.)
  for (Format f : {Format::Pretty, Format::Table, Format::Markdown}) {
    std::string out = render(*d, f, false);
    EXPECT_FALSE(out.empty());
  }
  // jq refuses documents this deep instead of crashing.
  auto io = std::make_shared<iostreams::Testing>();
  Outputter o(io);
  o.SetFormat(Format::JSON);
  o.SetJQFilter(".data.id");
  auto st = o.Display(*d);
  ASSERT_FALSE(st);
  // rfind(prefix, 0) returning 0 is a starts-with test. The jq path must fail before writing
  // anything.
  EXPECT_EQ(st.error().Text().rfind("failed to unmarshal payload: ", 0), 0u) << st.error().Text();
  EXPECT_EQ(io->Output.String(), "");

  // kMaxDepth + 1 brackets, plus the objects around them, go past the limit, so construction
  // itself must fail.
  std::string too_deep = R"({"data":{"id":"1","attributes":{"x":)" + std::string(jsonenc::kMaxDepth + 1, '[') +
                         std::string(jsonenc::kMaxDepth + 1, ']') + "}}}";
  EXPECT_FALSE(NewJSONAPIDisplayer(too_deep, {}));
}

}  // namespace
}  // namespace draxl::format
