// The request pipeline with a recording sender in place of the network.
#include "commands/api/runapi.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "draxl_runner.h"

namespace draxl::commands::api {
namespace {

using nlohmann::json;

// Parses a URL for test setup and reports a parse failure against the running test.
URL mustURL(const std::string& s) {
  auto u = ParseURL(s);
  EXPECT_TRUE(u) << s;
  return *u;
}

// Answers from a table of bodies by URL and records every request.
struct FakeService {
  // Every request, in the order sent; tests read the method, URL and body back from it.
  std::vector<Request> log;
  // Bodies are keyed by the full URL string, query included, so each page can have its own entry.
  std::map<std::string, std::string> bodies;
  std::string contentType = "application/vnd.api+json";

  // The sender captures this, so the FakeService must stay in place while the sender is used; Env
  // holds both together.
  SendFunc Sender() {
    return [this](const context::Context&, const Request& r) -> errors::Result<Response> {
      log.push_back(r);
      Response resp;
      resp.StatusCode = 200;
      resp.Headers["Content-Type"] = {contentType};
      auto it = bodies.find(r.Url.String());
      // An unknown URL gets a one-resource document, which is enough for runs that do not inspect
      // the body.
      resp.Body = it == bodies.end() ? R"({"data":{"id":"x","type":"things"}})" : it->second;
      resp.ContentLength = static_cast<std::int64_t>(resp.Body.size());
      return resp;
    };
  }
  // Counts the recorded requests whose method is not GET.
  int Mutating() const {
    int n = 0;
    for (const auto& r : log) n += r.Method != "GET";
    return n;
  }
};

// Grants every delete request, as an exec session with delete permission would.
class AllowAll final : public execsession::Authorizer {
 public:
  errors::Result<execsession::Decision> AuthorizeDelete(std::string_view) const override {
    return execsession::Decision{true, "T", "granted"};
  }
};

// One request pipeline wired to an in-memory terminal and the fake service.
struct Env {
  std::shared_ptr<iostreams::Testing> io = std::make_shared<iostreams::Testing>();
  FakeService svc;
  Opts opts;
  Env() {
    opts.IO = io;
    opts.Output = std::make_shared<format::Outputter>(io);
    // As with --json: these tests read the rendered document back.
    opts.Output->SetFormat(format::Format::JSON);
    opts.Send = svc.Sender();
    // A projects URL, so attributes given without a type infer "projects".
    opts.Url = mustURL("https://host.test/api/v2/projects");
  }
  errors::Status Run() { return RunAPI(context::Context::Background(), opts); }
};

// Only text that reads back unchanged as a JSON number or literal is taken as JSON, so "007" or
// "+4" stay strings. The largest signed 64-bit integer stays a number, while one beyond it becomes
// a string. Inside an array or object, numbers keep all their digits.
TEST(ParseTypedValue, Table) {
  // The value as it is written into the request body.
  const std::pair<std::string, std::string> cases[] = {
      {"3", "3"},           {"true", "true"},       {"false", "false"},     {"null", "null"},
      {"[\"a\"]", "[\"a\"]"}, {"1.5", "1.5"},         {"abc", "\"abc\""},    {"-5", "-5"},
      {"0.001", "0.001"},   {"1e+21", "1e+21"},     {"{\"a\":1}", "{\"a\":1}"},
      // A number only when its JSON form is the text itself.
      {"007", "\"007\""},   {"+4", "\"+4\""},       {"1e3", "\"1e3\""},      {"1.10", "\"1.10\""},
      {"1.0", "\"1.0\""},   {"-0", "\"-0\""},       {".5", "\".5\""},        {"5.", "\"5.\""},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "\"9223372036854775808\""},
      {"100000000000000000000", "\"100000000000000000000\""},
      {"nan", "\"nan\""},   {"inf", "\"inf\""},     {"-Infinity", "\"-Infinity\""},
      {"1e400", "\"1e400\""}, {"0x1p3", "\"0x1p3\""}, {"{broken", "\"{broken\""}, {"", "\"\""},
      {"True", "\"True\""}, {"1_000", "\"1_000\""},
      // Inside a JSON value numbers keep their digits.
      {"[12345678901234567890]", "[12345678901234567890]"},
  };
  for (const auto& [in, want] : cases) {
    // indent -1 gives compact output, so each expected value is the exact text that would be sent.
    auto text = jsonenc::Encode(parseTypedValue(in), {.indent = -1});
    ASSERT_TRUE(text) << in;
    EXPECT_EQ(*text, want) << in;
  }
}

// The type comes from a collection segment of the path: "workspaces" in
// "/api/v2/workspaces/ws-123", "projects" after an organization, and an empty type for "/".
TEST(InferResourceType, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"/api/v2/workspaces/ws-123", "workspaces"}, {"/api/v2/projects", "projects"},
      {"/", ""},                                   {"/api/v2/organizations/acme/projects", "projects"},
      {"/vars", "vars"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(inferResourceType(in), want) << in;
}

TEST(BuildRequestBody, Attributes) {
  ioutil::Buffer in;
  auto b = buildRequestBody("/api/v2/projects", "", {{"name", "a<b>&c"}, {"count", "3"}, {"x", "nan"}}, "", in);
  ASSERT_TRUE(b) << b.error().Text();
  EXPECT_EQ(*b->Data, R"({"data":{"attributes":{"count":3,"name":"a\u003cb\u003e\u0026c","x":"nan"},"type":"projects"}})");
  EXPECT_EQ(b->ContentType, "application/vnd.api+json");

  // No attributes and no input means no body at all.
  auto none = buildRequestBody("/api/v2/projects", "", {}, "", in);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Data);

  // No type can be inferred from "/", so attributes need an explicit type, which is then used as
  // given.
  auto noType = buildRequestBody("/", "", {{"a", "b"}}, "", in);
  ASSERT_FALSE(noType);
  EXPECT_EQ(noType.error().Text(), "could not infer resource type from path; use --type");
  auto typed = buildRequestBody("/", "", {{"a", "b"}}, "things", in);
  ASSERT_TRUE(typed);
  EXPECT_EQ(*typed->Data, R"({"data":{"attributes":{"a":"b"},"type":"things"}})");
}

TEST(BuildRequestBody, Input) {
  draxl::testing::TempDir tmp;
  auto file = tmp.path() / "body.json";
  std::ofstream(file) << R"({"data":{"type":"vars"}})";
  auto bad = tmp.path() / "bad.json";
  std::ofstream(bad) << "{nope";

  // "-" reads the body from standard input, and an input body replaces any attributes.
  ioutil::Buffer in(R"({"from":"stdin"})");
  auto b = buildRequestBody("/vars", "-", {{"ignored", "1"}}, "", in);
  ASSERT_TRUE(b) << b.error().Text();
  EXPECT_EQ(*b->Data, R"({"from":"stdin"})");

  ioutil::Buffer empty;
  // "[1]" is used as the body text itself, while an existing file path yields that file's
  // contents.
  b = buildRequestBody("/vars", "[1]", {}, "", empty);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b->Data, "[1]");
  b = buildRequestBody("/vars", file.string(), {}, "", empty);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b->Data, R"({"data":{"type":"vars"}})");

  // A body that is not JSON (a form, an archive) is sent as given.
  const std::pair<std::string, std::string> asGiven[] = {
      {bad.string(), "{nope"}, {"{nope", "{nope"}, {"-", "not json"}};
  // Each source (a file, literal text or standard input) delivers bytes that are not JSON
  // unchanged.
  for (const auto& [input, want] : asGiven) {
    ioutil::Buffer stdinBuf(input == "-" ? want : "");
    auto r = buildRequestBody("/vars", input, {}, "", stdinBuf);
    ASSERT_TRUE(r) << input << ": " << r.error().Text();
    EXPECT_EQ(*r->Data, want);
  }

  struct Case {
    std::string input, stdinText, wantPrefix;
  };
  // A missing file and a directory both fail when read.
  const Case failures[] = {
      {(tmp.path() / "missing.json").string(), "", "failed to read --input file"},
      {tmp.path().string(), "", "failed to read --input file"},
  };
  for (const auto& c : failures) {
    ioutil::Buffer stdinBuf(c.stdinText);
    auto r = buildRequestBody("/vars", c.input, {}, "", stdinBuf);
    ASSERT_FALSE(r) << c.input;
    // rfind starting at position 0 can only match at the start, so this checks a prefix.
    EXPECT_EQ(r.error().Text().rfind(c.wantPrefix, 0), 0u) << r.error().Text();
  }
}

TEST(ParseHeaders, Table) {
  // Header names are canonicalised, and repeated names collect their values in order, so "accept:
  // b" joins "Accept: a".
  auto h = parseHeaders({"x-custom: 1", "Accept: a", "accept: b"});
  ASSERT_TRUE(h);
  EXPECT_EQ((*h)["X-Custom"], std::vector<std::string>{"1"});
  EXPECT_EQ((*h)["Accept"], (std::vector<std::string>{"a", "b"}));
  // "X-A: b, c" arrives split at the comma.
  auto bad = parseHeaders({"X-A: b", " c"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "invalid pair \" c\"");
  // An empty name and an embedded CR LF are rejected as well.
  EXPECT_FALSE(parseHeaders({": v"}));
  EXPECT_FALSE(parseHeaders({"X-A: b\r\nX-B: c"}));
}

TEST(Query, EncodingAndFields) {
  // Keys are sorted while repeated values keep their order. Brackets are percent-encoded, and a
  // space becomes "+".
  EXPECT_EQ(encodeQuery(parseQuery("b=2&a=1&a=3")), "a=1&a=3&b=2");
  EXPECT_EQ(encodeQuery({{"page[size]", {"a b/c"}}}), "page%5Bsize%5D=a+b%2Fc");

  Env e;
  // The URL's own query is merged with Query and the paging options. q=2 replaces q=1, and all
  // keys come out sorted.
  e.opts.Url = mustURL("https://host.test/api/v2/workspaces?search=x&q=1");
  e.opts.Query = {{"q", "2"}};
  e.opts.PageSize = 20;
  e.opts.PageNumber = 3;
  ASSERT_TRUE(e.Run());
  ASSERT_EQ(e.svc.log.size(), 1u);
  EXPECT_EQ(e.svc.log[0].Url.String(), "https://host.test/api/v2/workspaces?page%5Bnumber%5D=3&page%5Bsize%5D=20&q=2&search=x");

  Env one;
  // Page number 1 with no page size adds nothing, so the query stays empty.
  one.opts.PageNumber = 1;
  ASSERT_TRUE(one.Run());
  EXPECT_EQ(one.svc.log[0].Url.RawQuery, "");
}

TEST(RunAPI, MethodHeadersAndBody) {
  struct Case {
    std::string method, input;
    std::map<std::string, std::string> attrs;
    std::string wantMethod;
  };
  // With no method given, a body from input or attributes makes a POST, and otherwise the request
  // is a GET. An explicit method is upper-cased.
  const Case cases[] = {
      {"", "", {}, "GET"},
      {"", "", {{"name", "p"}}, "POST"},
      {"", R"({"data":{}})", {{"name", "p"}}, "POST"},
      {"patch", "", {{"name", "p"}}, "PATCH"},
      {"", R"({"data":{}})", {}, "POST"},
  };
  for (const auto& c : cases) {
    Env e;
    e.opts.Method = c.method;
    e.opts.InputRequest = c.input;
    e.opts.Attributes = c.attrs;
    ASSERT_TRUE(e.Run());
    ASSERT_EQ(e.svc.log.size(), 1u);
    const auto& r = e.svc.log[0];
    EXPECT_EQ(r.Method, c.wantMethod);
    EXPECT_EQ(r.Headers.at("Accept"), std::vector<std::string>{"*/*"});
    if (!c.input.empty()) {
      EXPECT_EQ(r.Body, c.input);  // the input wins over attributes
    } else if (!c.attrs.empty()) {
      EXPECT_EQ(r.Body, R"({"data":{"attributes":{"name":"p"},"type":"projects"}})");
    }
    // Content-Type is set whenever a body is sent.
    if (!r.Body.empty()) {
      EXPECT_EQ(r.Headers.at("Content-Type"), std::vector<std::string>{"application/vnd.api+json"});
    }
  }
}

// Requests are mutating through an explicit method, attributes, input, --all with POST, or an
// authorised DELETE. In every such case a dry run sends nothing, prints its report to standard
// error and leaves standard output empty.
TEST(RunAPI, DryRunNeverSendsMutatingRequests) {
  struct Case {
    std::string method, input;
    std::map<std::string, std::string> attrs;
    bool all;
  };
  const Case cases[] = {
      {"POST", "", {}, false},  {"put", "", {}, false},        {"PATCH", "", {{"a", "1"}}, false},
      {"", "", {{"a", "1"}}, false}, {"", R"({"data":{}})", {}, false}, {"POST", "", {}, true},
      {"DELETE", "", {}, false},
  };
  for (const auto& c : cases) {
    Env e;
    e.opts.DryRun = true;
    e.opts.Method = c.method;
    e.opts.InputRequest = c.input;
    e.opts.Attributes = c.attrs;
    e.opts.All = c.all;
    // The grant lets the DELETE case past the delete gate, so the dry run itself is what stops it.
    e.opts.Authorizer = std::make_shared<AllowAll>();
    auto st = e.Run();
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_TRUE(e.svc.log.empty()) << c.method;
    EXPECT_NE(e.io->Error.String().find("DRY RUN: would send "), std::string::npos);
    EXPECT_EQ(e.io->Output.String(), "");
  }

  // A dry-run GET is still sent and rendered as usual.
  Env get;
  get.opts.DryRun = true;
  ASSERT_TRUE(get.Run());
  EXPECT_EQ(get.svc.log.size(), 1u);
  EXPECT_NE(get.io->Output.String(), "");
}

TEST(RunAPI, DryRunReport) {
  Env e;
  e.opts.DryRun = true;
  e.opts.Attributes = {{"name", "myproject"}};
  ASSERT_TRUE(e.Run());
  // The report is a method line, the request lines prefixed "> ", a blank line, and then the body
  // indented by two spaces.
  EXPECT_EQ(e.io->Error.String(),
            "DRY RUN: would send POST request\n"
            "> POST https://host.test/api/v2/projects\n"
            "> Accept: */*\n"
            "> Content-Type: application/vnd.api+json\n"
            "\n"
            "{\n"
            "  \"data\": {\n"
            "    \"attributes\": {\n"
            "      \"name\": \"myproject\"\n"
            "    },\n"
            "    \"type\": \"projects\"\n"
            "  }\n"
            "}\n");
  // A body that is not JSON is shown unchanged.
  EXPECT_EQ(formatDryRunBody("not json"), "not json");
}

// A DELETE needs either an exec-session grant or confirmation at a terminal.
TEST(RunAPI, DeleteGate) {
  // Non-interactive, no session: refused, nothing sent.
  {
    Env e;
    e.opts.Method = "DELETE";
    e.opts.Url = mustURL("https://host.test/api/v2/workspaces/ws-1");
    auto st = e.Run();
    ASSERT_FALSE(st);
    // The message names the path without the /api/v2 base, while the warning below shows the full
    // request path.
    EXPECT_EQ(st.error().Text(), denyDeleteMessage("/workspaces/ws-1", "workspaces"));
    EXPECT_EQ(st.error().Text().rfind(
                  "refusing to DELETE /workspaces/ws-1 in non-interactive mode: no active session permission for resource "
              "class \"workspaces\"",
                  0),
              0u);
    EXPECT_TRUE(e.svc.log.empty());
  }
  // Authorised: warning line, sent without a prompt even at a terminal, also when quiet.
  {
    Env e;
    // Terminal and quiet are both set, to show that a grant skips the prompt and the warning still
    // prints.
    e.io->InputTTY = e.io->ErrorTTY = true;
    e.io->SetQuiet(true);
    e.opts.Quiet = true;
    e.opts.Method = "delete";
    e.opts.Url = mustURL("https://host.test/api/v2/workspaces/ws-1");
    e.opts.Authorizer = std::make_shared<AllowAll>();
    ASSERT_TRUE(e.Run());
    ASSERT_EQ(e.svc.log.size(), 1u);
    EXPECT_EQ(e.svc.log[0].Method, "DELETE");
    EXPECT_EQ(e.io->Error.String(), "WARNING: deleting /api/v2/workspaces/ws-1 (authorized by exec session)\n");
  }
  // At a terminal: confirmed, declined, confirmed under dry run.
  for (auto [answer, dry] : {std::pair{'y', false}, {'n', false}, {'y', true}}) {
    Env e;
    e.io->InputTTY = e.io->ErrorTTY = true;
    e.io->Input.Write(std::string(1, answer));
    e.opts.Method = "DELETE";
    e.opts.DryRun = dry;
    e.opts.Url = mustURL("https://host.test/api/v2/workspaces/ws-1");
    auto st = e.Run();
    std::string err = e.io->Error.String();
    EXPECT_NE(err.find(std::string("The request must be confirmed because it is a DELETE action") +
                       (dry ? " (no actual request will be sent in dry-run mode)" : "") + ".\n\nDo you want to continue"),
              std::string::npos)
        << err;
    if (answer == 'n') {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), "DELETE request canceled");
      EXPECT_TRUE(e.svc.log.empty());
    } else {
      ASSERT_TRUE(st);
      // A confirmed dry run still sends nothing.
      EXPECT_EQ(e.svc.log.size(), dry ? 0u : 1u);
    }
  }
  // Empty class.
  EXPECT_NE(denyDeleteMessage("/runs", "").find("resource class \"<class>\".\n\nA human can authorize deletes of "
                                                "\"<class>\" for one session by wrapping the agent:\n  draxl harness "
                                                "exec --allow-delete=<class> -- <command>"),
            std::string::npos);
}

TEST(RunAPI, DeletePathsThatNormalisationWouldChangeAreRefused) {
  // Dot segments, encoded dots and an encoded slash are refused even with a grant, and nothing is
  // sent.
  for (std::string p : {"/api/v2/projects/prj-1/workspaces/..", "/api/v2/workspaces/%2e%2e", "/api/v2/workspaces/a%2F..",
                        "/api/v2/workspaces/./ws-1"}) {
    Env e;
    e.opts.Method = "DELETE";
    e.opts.Url = mustURL("https://host.test" + p);
    e.opts.Authorizer = std::make_shared<AllowAll>();
    auto st = e.Run();
    EXPECT_FALSE(st) << p;
    EXPECT_TRUE(e.svc.log.empty()) << p;
  }
}

TEST(RunAPI, Rendering) {
  {
    Env e;
    // A content type that is not JSON prints the bytes as received, control byte included.
    e.svc.contentType = "text/plain";
    e.svc.bodies["https://host.test/api/v2/projects"] = "raw bytes\x01";
    ASSERT_TRUE(e.Run());
    EXPECT_EQ(e.io->Output.String(), "raw bytes\x01");
  }
  {
    // --quiet hides non-GET results, never GET ones.
    Env e;
    e.opts.Quiet = true;
    e.opts.Method = "POST";
    ASSERT_TRUE(e.Run());
    EXPECT_EQ(e.io->Output.String(), "");
    Env g;
    g.opts.Quiet = true;
    ASSERT_TRUE(g.Run());
    EXPECT_NE(g.io->Output.String(), "");
  }
  {
    // A 204 with no body prints nothing.
    Env e;
    e.opts.Send = [](const context::Context&, const Request&) -> errors::Result<Response> {
      Response r;
      r.StatusCode = 204;
      return r;
    };
    ASSERT_TRUE(e.Run());
    EXPECT_EQ(e.io->Output.String(), "");
  }
}

// Builds one page of n workspaces numbered from "from", with a next link or null. It also carries
// pagination meta that the merge must rewrite, and an included integer above 2^53.
std::string page(int from, int n, const std::string& next) {
  json data = json::array();
  for (int i = 0; i < n; ++i) data.push_back({{"id", "ws-" + std::to_string(from + i)}, {"type", "workspaces"}});
  json doc = {{"data", data},
              {"links", {{"self", "s"}, {"next", next.empty() ? json(nullptr) : json(next)}}},
              {"meta", {{"pagination", {{"current-page", 1}, {"page-size", n}, {"prev-page", 2}, {"total-count", 99999},
                                        {"total-pages", 30}}}}},
              {"included", json::array({{{"id", "big"}, {"n", 12345678901234567}}})}};
  return doc.dump();
}

// 25 linked pages of 100 are available, but fetching stops at 20 requests and 2000 items. Under
// --all, --page-size is ignored with a warning. The merged meta describes one page holding
// everything, and self is kept from the first page.
TEST(Paginate, MergesToTheCap) {
  Env e;
  e.opts.All = true;
  e.opts.Url = mustURL("https://host.test/api/v2/organizations/o/workspaces");
  const std::string base = "https://host.test/api/v2/organizations/o/workspaces";
  // Only the first page is keyed without a query, and each page's next link points one page on.
  e.svc.bodies[base] = page(0, 100, base + "?page%5Bnumber%5D=2");
  for (int p = 2; p <= 25; ++p) {
    e.svc.bodies[base + "?page%5Bnumber%5D=" + std::to_string(p)] =
        page((p - 1) * 100, 100, base + "?page%5Bnumber%5D=" + std::to_string(p + 1));
  }
  e.opts.PageSize = 5;
  ASSERT_TRUE(e.Run());
  EXPECT_EQ(e.svc.log.size(), 20u);
  EXPECT_NE(e.io->Error.String().find("WARNING: ignoring --page-size because --all is set"), std::string::npos);
  auto doc = json::parse(e.io->Output.String());
  ASSERT_EQ(doc["data"].size(), 2000u);
  EXPECT_EQ(doc["data"][1999]["id"], "ws-1999");
  auto pg = doc["meta"]["pagination"];
  EXPECT_EQ(pg["total-count"], 2000);
  EXPECT_EQ(pg["page-size"], 2000);
  EXPECT_EQ(pg["current-page"], 1);
  EXPECT_EQ(pg["total-pages"], 1);
  EXPECT_TRUE(pg["prev-page"].is_null());
  EXPECT_TRUE(doc["links"]["next"].is_null());
  EXPECT_EQ(doc["links"]["self"], "s");
  EXPECT_EQ(doc["included"][0]["n"], 12345678901234567);  // integers stay exact
}

// A next link back to an already fetched URL ends paging after two requests, with 20 items.
TEST(Paginate, StopsOnRepeatedLinksAndEmptyPages) {
  const std::string base = "https://host.test/api/v2/workspaces";
  {
    Env e;  // page 2 links back to page 1
    e.opts.All = true;
    e.opts.Url = mustURL(base);
    e.svc.bodies[base] = page(0, 10, base + "?p=2");
    e.svc.bodies[base + "?p=2"] = page(10, 10, base);
    ASSERT_TRUE(e.Run());
    EXPECT_EQ(e.svc.log.size(), 2u);
    EXPECT_EQ(json::parse(e.io->Output.String())["data"].size(), 20u);
  }
  {
    Env e;  // an empty page that keeps linking on
    e.opts.All = true;
    e.opts.Url = mustURL(base);
    e.svc.bodies[base] = page(0, 10, base + "?p=2");
    e.svc.bodies[base + "?p=2"] = page(0, 0, base + "?p=3");
    e.svc.bodies[base + "?p=3"] = page(0, 10, base + "?p=4");
    ASSERT_TRUE(e.Run());
    // The empty second page stops paging, so page 3 is never fetched.
    EXPECT_EQ(e.svc.log.size(), 2u);
  }
}

// A single-resource document, or a list with no next link, comes out byte for byte as received.
TEST(Paginate, UnchangedOrFailing) {
  const std::string base = "https://host.test/api/v2/workspaces";
  for (std::string body : {std::string(R"({"data":{"id":"ws-1","type":"workspaces"},"links":{"next":"x"}})"),
                           std::string(R"({"data":[{"id":"ws-1"}],  "links":{}})")}) {
    Env e;
    e.opts.All = true;
    e.opts.Url = mustURL(base);
    e.svc.contentType = "application/json";  // raw rendering shows the exact bytes
    e.svc.bodies[base] = body;
    ASSERT_TRUE(e.Run());
    EXPECT_EQ(e.io->Output.String(), body);
  }
  Env bad;
  bad.opts.All = true;
  bad.opts.Url = mustURL(base);
  // Under --all a body that cannot be parsed fails the run and prints nothing.
  bad.svc.bodies[base] = "not json";
  EXPECT_FALSE(bad.Run());
  EXPECT_EQ(bad.io->Output.String(), "");
}

}  // namespace
}  // namespace draxl::commands::api
