// URL handling, retry delays and error decoding of the client core.
#include <gtest/gtest.h>

#include "lib/apiclient/core.h"
#include "lib/apiclient/errors.h"
#include "lib/apiclient/stages.h"

namespace draxl::apiclient {
namespace {

using namespace std::chrono_literals;

TEST(URL, ParseAndPrintKeepEscapes) {
  struct Case {
    std::string in, host, port, path, query, out;
  } cases[] = {
      {"https://Example.COM:8443/api/v2/x?a=1#f", "example.com", "8443", "/api/v2/x", "a=1",
       "https://example.com:8443/api/v2/x?a=1#f"},
      {"https://h/a%2Fb/c", "h", "", "/a/b/c", "", "https://h/a%2Fb/c"},
      {"/relative/path?q", "", "", "/relative/path", "q", "/relative/path?q"},
  };
  for (auto& c : cases) {
    auto u = ParseURL(c.in);
    ASSERT_TRUE(u) << c.in;
    EXPECT_EQ(u->Host, c.host);
    EXPECT_EQ(u->Port, c.port);
    EXPECT_EQ(u->Path, c.path);
    EXPECT_EQ(u->RawQuery, c.query);
    EXPECT_EQ(u->String(), c.out);
  }
  for (const auto* bad : {"https://user:pw@h/", "https://h:80x/", "ht tp://h/", "https:///x", "/a%zz"})
    EXPECT_FALSE(ParseURL(bad)) << bad;
}

TEST(URL, SameOriginComparesSchemeHostAndPort) {
  auto base = *ParseURL("https://app.example.com/api/v2");
  EXPECT_TRUE(base.SameOrigin(*ParseURL("https://APP.example.com:443/x")));
  EXPECT_FALSE(base.SameOrigin(*ParseURL("http://app.example.com/x")));
  EXPECT_FALSE(base.SameOrigin(*ParseURL("https://app.example.com:8443/x")));
  EXPECT_FALSE(base.SameOrigin(*ParseURL("https://app.example.com.evil/x")));
}

TEST(URL, ReferencesResolveAgainstTheRequest) {
  auto base = *ParseURL("https://h:1/api/v2/runs/run-1?x=1");
  EXPECT_EQ(ResolveReference(base, *ParseURL("/other")).String(), "https://h:1/other");
  EXPECT_EQ(ResolveReference(base, *ParseURL("plan")).String(), "https://h:1/api/v2/runs/plan");
  EXPECT_EQ(ResolveReference(base, *ParseURL("../x/./y")).String(), "https://h:1/api/v2/x/y");
  EXPECT_EQ(ResolveReference(base, *ParseURL("https://o/z")).String(), "https://o/z");
}

TEST(URL, ResolveURLJoinsTheBasePath) {
  auto base = *ParseURL("https://h/api/v2/");
  EXPECT_EQ(ResolveURL("workspaces/ws-1?include=project", base)->String(),
            "https://h/api/v2/workspaces/ws-1?include=project");
  EXPECT_EQ(ResolveURL("/a%2Fb", base)->String(), "https://h/api/v2/a%2Fb");
  EXPECT_EQ(ResolveURL("http://other/x", base)->String(), "http://other/x");
}

TEST(Retry, DelayComesFromRetryAfterOrIsOneSecond) {
  auto now = std::chrono::system_clock::now();
  auto with = [](std::string v) {
    Response r;
    r.Header.Set("Retry-After", std::move(v));
    return r;
  };
  EXPECT_EQ(RetryDelay(with("2"), now), 2000ms);
  EXPECT_EQ(RetryDelay(with("0.5"), now), 500ms);
  EXPECT_EQ(RetryDelay(with("0"), now), 1000ms);
  EXPECT_EQ(RetryDelay(with("-3"), now), 1000ms);
  EXPECT_EQ(RetryDelay(with("soon"), now), 1000ms);
  auto later = std::chrono::time_point_cast<std::chrono::seconds>(now) + 10s;
  auto d = RetryDelay(with(FormatHTTPDate(later)), now);
  EXPECT_GT(d, 8000ms);
  EXPECT_LE(d, 10000ms);
  EXPECT_EQ(RetryDelay(with(FormatHTTPDate(now - 60s)), now), 1000ms);
}

TEST(Errors, ErrorDocumentsGiveOneDetailPerObject) {
  Response r;
  r.StatusCode = 422;
  r.Body = R"({"errors":[{"status":"422","title":"invalid attribute","detail":"Key has already been taken"},
                          {"status":"422","title":"invalid"}]})";
  auto e = APIErrorFromResponse(r);
  auto* ae = e.As<APIError>();
  ASSERT_NE(ae, nullptr);
  EXPECT_EQ(e.Text(), "422 Unprocessable Entity");
  EXPECT_EQ(ae->Details, (std::vector<std::string>{"invalid attribute: Key has already been taken", "422: invalid"}));
  r.Body = R"({"errors":"nope"})";
  EXPECT_TRUE(APIErrorFromResponse(r).As<APIError>()->Details.empty());
}

TEST(Core, ConstructionFailures) {
  CoreConfig cfg;
  cfg.Address = "https://h";
  EXPECT_EQ(CoreClient::New(cfg).error().Text(), "missing API token");
  cfg.Token = "t";
  cfg.Address = "https://h:x";
  EXPECT_TRUE(CoreClient::New(cfg).error().Text().starts_with("invalid address: "));
  cfg.Address = "ftp://h";
  EXPECT_TRUE(CoreClient::New(cfg).error().Text().starts_with("invalid host configuration: "));
}

}  // namespace
}  // namespace draxl::apiclient
