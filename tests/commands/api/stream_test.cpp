// --jq on a JSON:API answer reads the body into jq's values as it arrives;
// what people see is what reading it whole gave, whatever the body.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "draxl_runner.h"
#include "standin_helper.h"
#include "text.h"

namespace draxl::testing {
namespace {

using nlohmann::json;
using standin::Reply;

// A reply typed as JSON:API has to carry the envelope, whereas the plain JSON case below passes
// without one.
Reply jsonapi(int status, std::string body) {
  Reply r = Reply::Status(status, std::move(body));
  r.contentType = "application/vnd.api+json";
  return r;
}

// A list whose names hold characters of two to four bytes and escapes, so
// that pieces cut through them.
std::string list(int n, std::string* names) {
  json doc = {{"data", json::array()}};
  for (int i = 0; i < n; ++i) {
    std::string name = "n\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x98\x80 \"q\" \\ <" + std::to_string(i) + ">";
    doc["data"].push_back({{"id", "ws-" + std::to_string(i)}, {"type", "workspaces"}, {"attributes", {{"name", name}}}});
    *names += name + "\n";
  }
  return doc.dump();
}

// The pad string sets the body size, and x nests depth empty arrays. The cases use depth 300 to go
// past jq's limit and depth 200 to stay within it.
std::string deep(int depth, std::size_t pad) {
  return R"({"data":{"id":"1","type":"t","attributes":{"pad":")" + std::string(pad, 'x') + R"(","x":)" +
         std::string(depth, '[') + std::string(depth, ']') + "}}}";
}

TEST(APIStreamedBody, WhatPeopleSeeIsWhatTheWholeBodyGave) {
  auto [s, d] = StandinSetup();
  const std::string path = "/api/v2/things";
  std::string names;
  const std::string many = list(400, &names);
  // Large enough to be read on the reader's own thread, in several blocks.
  std::string largeNames;
  const std::string large = list(8000, &largeNames);
  Reply plain = Reply::Status(200, R"({"a":1})");
  plain.contentType = "application/json";
  // The same message is expected whether the over-deep body was read small, as it arrived, or
  // large and fetched again.
  const std::string tooDeep = "ERROR: failed to unmarshal payload: Exceeds depth limit for parsing";
  struct Case {
    std::string name;
    Reply reply;
    std::string jq;
    int status;
    std::string out, err;
    // The scripted reply is repeated this many times, and exactly this many requests must reach
    // the path. Only the large over-deep body needs two.
    std::size_t requests = 1;
  } cases[] = {
      {"many small pieces", jsonapi(200, many).Trickle(150, std::chrono::milliseconds(1)), ".data[].attributes.name",
       0, names, ""},
      {"one piece", jsonapi(200, many), ".data | length", 0, "400\n", ""},
      {"large, many pieces", jsonapi(200, large).Trickle(300, {}), ".data[].attributes.name", 0, largeNames, ""},
      {"large, cut short", jsonapi(200, large.substr(0, large.size() - 1)), ".data | length", 1, "",
       "not a JSON:API envelope"},
      {"an error answer", Reply::Error(422, "Invalid", "name is taken"), ".", 1, "", "name is taken"},
      {"no envelope", jsonapi(200, R"({"data":1})"), ".", 1, "", "not a JSON:API envelope"},
      {"not JSON", jsonapi(200, R"({"data":[)"), ".", 1, "", "not a JSON:API envelope"},
      {"two documents", jsonapi(200, R"({"data":[]} {})"), ".", 1, "", "not a JSON:API envelope"},
      {"a byte-order mark", jsonapi(200, "\xef\xbb\xbf{\"data\":{\"id\":\"1\"}}").Trickle(3, {}), ".data.id", 0, "1\n", ""},
      {"plain JSON", plain, ".a", 0, "1\n", ""},
      {"deeper than jq reads, small", jsonapi(200, deep(300, 10)), ".data.id", 1, "", tooDeep},
      {"deep but within jq", jsonapi(200, deep(200, 10)), ".data.id", 0, "1\n", ""},
      // Too large to keep while it arrived: asked again, held whole.
      {"deeper than jq reads, large", jsonapi(200, deep(300, std::size_t{5} << 20)), ".data.id", 1, "", tooDeep, 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The runner and the server are shared by all cases, so requests are cleared first and each
    // count covers only one run.
    s->ClearRequests();
    s->Script("GET", path, std::vector<Reply>(c.requests, c.reply));
    auto r = d.Run({"api", "/things", "--jq", c.jq});
    EXPECT_EQ(r.status, c.status) << r.err;
    // EXPECT_TRUE and the truncated message keep a mismatch on these long outputs down to 300
    // characters in the log.
    EXPECT_TRUE(r.out == c.out) << r.out.substr(0, 300);
    EXPECT_TRUE(has(r.err, c.err)) << r.err.substr(0, 300);
    EXPECT_EQ(s->RequestsTo(path).size(), c.requests);
  }
}

TEST(APIStreamedBody, DebugLogCountsTheBody) {
  auto [s, d] = StandinSetup();
  std::string names;
  const std::string body = list(50, &names);
  s->Script("GET", "/api/v2/things", {jsonapi(200, body).Trickle(10, {})});
  auto r = d.Run({"api", "/things", "--jq", ".data[0].id", "--debug"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The logged content-length must equal the whole body size, even though the body arrived in
  // pieces and the filter reads only the first ID.
  EXPECT_TRUE(has(r.err, "content-length=" + std::to_string(body.size()))) << r.err;
}

// --all hands the merged pages to the display as they are, never writing
// them out and reading them back; the output is what that gave.
TEST(APIAllPages, MergedDocumentAsIfReadBack) {
  auto [s, d] = StandinSetup();
  const std::string path = "/api/v2/organizations/acme/numbers";
  // Builds one page holding one record; only the first page links onward. The values include a
  // negative zero, whole-valued floats and an integer too large for 64 bits, to show how each
  // comes out after merging.
  auto page = [](int n, bool last) {
    std::string next = last ? "null" : R"("/api/v2/organizations/acme/numbers?page=2")";
    return jsonapi(200, R"({"data":[{"id":"n)" + std::to_string(n) +
                            R"(","type":"numbers","attributes":{"whole":1.0,"zero":-0.0,"million":1000000.0,"half":0.5,)"
                            R"("big":123456789012345678901234567890,"neg":-3,"text":"<a> & b"}}],)"
                            R"("links":{"next":)" + next + R"(,"self":"x"},"meta":{"pagination":{"current-page":)" +
                            std::to_string(n) + R"(,"total-count":2}}})");
  };
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--jq", ".meta.pagination | keys_unsorted | join(\",\")"},
       "current-page,total-count,page-size,total-pages,prev-page\n"},
      {{"--jq", ".data[0].attributes | [.whole, .zero, .million, .big, .neg] | map(tostring) | join(\" \")"},
       "1 -0 1000000 123456789012345680000000000000 -3\n"},
      {{"--jq", ".data[1].attributes.text"}, "<a> & b\n"},
      {{"--json", "--jq", ".links"}, "{\n  \"next\": null,\n  \"self\": \"x\"\n}\n"},
      {{"--template", "{{range .data}}{{.attributes.whole}} {{.attributes.zero}} {{.attributes.million}} "
                    "{{.attributes.half}} {{.attributes.big}}\n{{end}}"},
       "1 0 1000000 0.5 <?>\n1 0 1000000 0.5 <?>\n"},
  };
  // The merged meta.pagination keeps its arrival order, with page-size, total-pages and prev-page
  // added at the end. jq keeps the sign of the negative zero and prints the large integer as a
  // double, while the template prints 0 and <?> for them.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Each run gets a fresh pair of scripted pages.
    s->Script("GET", path, {page(1, false), page(2, true)});
    std::vector<std::string> args{"api", "/organizations/acme/numbers", "--all"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = d.Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  s->Script("GET", path, {page(1, false), page(2, true)});
  auto whole = d.Run({"api", "/organizations/acme/numbers", "--all", "--json"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  // Indented --json prints the pagination keys sorted: current page 1, page size 2 and a single
  // total page.
  EXPECT_TRUE(has(whole.out, "\"pagination\": {\n      \"current-page\": 1,\n      \"page-size\": 2,\n      \"prev-page\": null,\n"
                             "      \"total-count\": 2,\n      \"total-pages\": 1\n")) << whole.out;
  // Whole-valued floats print without a fraction, and the negative zero prints as 0.
  EXPECT_TRUE(has(whole.out, "\"million\": 1000000,")) << whole.out;
  EXPECT_TRUE(has(whole.out, "\"zero\": 0\n")) << whole.out;
}

// libjq is loaded on first use: without it, only what needs jq fails, and
// says why.
TEST(APIStreamedBody, WithoutLibjq) {
  auto [s, d] = StandinSetup();
  // With this variable set, libjq.so.1 cannot be loaded. Runs that use --jq fail with a loading
  // error, while --json and --all without a filter still succeed.
  d.SetEnv("DRAXL_TEST_HIDE_LIBRARY", "libjq.so.1");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string want;  // on standard output for status 0, else on standard error
  } cases[] = {
      {{"api", "/organizations/acme/workspaces", "--jq", ".data[].id"}, 1, "cannot load libjq.so.1"},
      {{"api", "/organizations/acme/workspaces", "--all", "--jq", ".data[].id"}, 1, "cannot load libjq.so.1"},
      {{"profile", "get", "default_organization", "--jq", "."}, 1, "cannot load libjq.so.1"},
      {{"api", "/organizations/acme/workspaces", "--json"}, 0, "\"data\""},
      {{"api", "/organizations/acme/workspaces", "--all"}, 0, "web-prod"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = d.Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(has(c.status == 0 ? r.out : r.err, c.want)) << r.out << r.err;
  }
}

}  // namespace
}  // namespace draxl::testing
