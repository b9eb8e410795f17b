// Choosing between the hosted and the embedded document, and the refresh
// check of the host cache, against a local HTTP server.
#include <atomic>
#include <thread>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <httplib.h>

#include "lib/ioutil/ioutil.h"
#include "lib/log/log.h"
#include "log_capture.h"
#include "pkg/cmd/invocation.h"
#include "pkg/logging/logging.h"
#include "pkg/openapi/openapi.h"

namespace draxl::openapi {
namespace {

using namespace std::chrono_literals;

// One path with one operation, "onlyOne". Tests tell the hosted copy from the embedded one by its
// single operation against the embedded 294.
const char* kSmallDoc = R"({"openapi":"3.0.0","info":{"title":"hosted","version":"9"},"paths":{"/only":{"get":{"operationId":"onlyOne","responses":{"200":{"description":"ok"}}}}}})";

// A local server answering the hosted-document paths.
class Server {
 public:
  Server() {
    // Both document paths share this handler. Under mu it records each request's path and its
    // If-Modified-Since and Accept headers, empty when absent, then answers with the current
    // status. A body and Last-Modified go out only with 200, so a 304 or 500 carries no document.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> l(mu);
      paths.push_back(req.path);
      ifModifiedSince.push_back(req.get_header_value("If-Modified-Since"));
      accept.push_back(req.get_header_value("Accept"));
      res.status = status;
      if (status == 200) {
        res.set_content(body, "application/json");
        if (!lastModified.empty()) res.set_header("Last-Modified", lastModified);
      }
    };
    srv.Get("/openapi/stable.json", handler);
    srv.Get("/openapi/prerelease.json", handler);
    // Binds to a free port the system chooses, then listens on its own thread. The constructor
    // spins until the server runs, so no request arrives before it is listening.
    port = srv.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Server() {
    // stop ends listen_after_bind so the thread can be joined before the members it uses are
    // destroyed.
    srv.stop();
    thread.join();
  }

  // Fetches through a plain client; unsuccessful statuses other than 304 are errors.
  FetchFunc Fetcher() {
    int p = port;
    // Captures only the port, not this. Last-Modified is the only response header passed on, and a
    // status of 400 or more becomes an error, so a 304 comes back as a response for the refresh
    // check to interpret.
    return [p](const context::Context&, const std::string& path,
               const std::map<std::string, std::string>& headers) -> errors::Result<FetchResponse> {
      httplib::Client c("127.0.0.1", p);
      c.set_read_timeout(3, 0);
      httplib::Headers h(headers.begin(), headers.end());
      auto r = c.Get(path, h);
      if (!r) return errors::Fail(errors::New("connection failed"));
      if (r->status >= 400) return errors::Fail(errors::New("status " + std::to_string(r->status)));
      FetchResponse out;
      out.status = r->status;
      out.body = r->body;
      if (r->has_header("Last-Modified")) out.headers["Last-Modified"] = r->get_header_value("Last-Modified");
      return out;
    };
  }

  // Guards the three request logs, which the server thread writes and the test reads. status, body
  // and lastModified are read by the handler on each request.
  std::mutex mu;
  int status = 200;
  std::string body = kSmallDoc;
  std::string lastModified;
  std::vector<std::string> paths, ifModifiedSince, accept;
  httplib::Server srv;
  int port = 0;
  std::thread thread;
};

TEST(HostedDocument, VariantByHost) {
  struct Case {
    const char* host;
    const char* path;
  } cases[] = {
      {"app.zarnvorlent.io", "/openapi/prerelease.json"},
      {"https://app.zarnvorlent.io:443/", "/openapi/prerelease.json"},
      {"APP.ZarnVorlent.IO", "/openapi/prerelease.json"},
      {"zarnvorlent.io", "/openapi/stable.json"},
      {"evilzarnvorlent.io", "/openapi/stable.json"},
      {"zarnvorlent.io.example.com", "/openapi/stable.json"},
      {"vorlent.example.com", "/openapi/stable.json"},
      {"localhost:8443", "/openapi/stable.json"},
  };
  // Only the one app host maps to the prerelease document, with or without scheme, port or
  // trailing slash and in any letter case. Hosts that merely contain its domain as a prefix, a
  // suffix or part of a longer name get the stable document.
  for (const auto& c : cases) EXPECT_EQ(HostedDocumentPath(c.host), c.path) << c.host;
}

TEST(HostedDocument, HTTPDates) {
  auto t = std::chrono::system_clock::from_time_t(1797305805);  // 2026-12-15 03:36:45 UTC
  EXPECT_EQ(FormatHTTPDate(t), "Tue, 15 Dec 2026 03:36:45 GMT");
  // Formatting and parsing round-trip one instant. An empty string, free text, a zone other than
  // GMT, an unknown month name and trailing text must all fail to parse.
  EXPECT_EQ(ParseHTTPDate("Tue, 15 Dec 2026 03:36:45 GMT"), t);
  for (auto bad : {"", "yesterday", "Tue, 15 Dec 2026 03:36:45 PST", "Tue, 15 Foo 2026 03:36:45 GMT",
                   "Tue, 15 Dec 2026 03:36:45 GMT trailing"})
    EXPECT_FALSE(ParseHTTPDate(bad).has_value()) << bad;
}

TEST(HostedDocument, RefreshCheckRevalidates) {
  Server s;
  s.lastModified = "Mon, 14 Dec 2026 10:00:00 GMT";
  // The host is not the app host, so all three requests go to the stable document path.
  auto check = NewRefreshCheck(context::Context::Background(), s.Fetcher(), "vorlent.example.com");

  // With no cached time, the check returns the body and the parsed Last-Modified.
  auto first = check(std::nullopt);
  ASSERT_FALSE(first.Err) << first.Err.Text();
  EXPECT_EQ(first.DataIfNew, std::string(kSmallDoc));
  EXPECT_EQ(first.LastModified, ParseHTTPDate(s.lastModified));

  s.status = 304;
  // Passing the earlier time sends it as If-Modified-Since. A 304 answer yields no error and no
  // data.
  auto second = check(ParseHTTPDate(s.lastModified));
  EXPECT_FALSE(second.Err);
  EXPECT_FALSE(second.DataIfNew.has_value()) << "not modified: the cached copy stays";

  s.status = 500;
  // A 500 becomes an error in the fetcher and surfaces as ErrRemoteSpecNotFound with this fixed
  // text.
  auto third = check(std::nullopt);
  EXPECT_TRUE(third.Err.Is(ErrRemoteSpecNotFound));
  EXPECT_EQ(third.Err.Text(), "remote openapi spec not found or failed to fetch");

  std::lock_guard<std::mutex> l(s.mu);
  EXPECT_EQ(s.paths, (std::vector<std::string>(3, "/openapi/stable.json")));
  // If-Modified-Since is sent only on the request that was given a cached time. Only the first
  // request's Accept header is checked.
  EXPECT_EQ(s.ifModifiedSince, (std::vector<std::string>{"", "Mon, 14 Dec 2026 10:00:00 GMT", ""}));
  EXPECT_EQ(s.accept[0], "application/json, */*");
}

TEST(HostedDocument, RefreshCheckWithoutServer) {
  int port;
  {
    Server s;
    port = s.port;
  }
  auto fetch = [port](const context::Context&, const std::string& path,
                      const std::map<std::string, std::string>&) -> errors::Result<FetchResponse> {
    httplib::Client c("127.0.0.1", port);
    if (!c.Get(path)) return errors::Fail(errors::New("connection refused"));
    return FetchResponse{200, {}, ""};
  };
  auto r = NewRefreshCheck(context::Context::Background(), fetch, "app.zarnvorlent.io")(std::nullopt);
  EXPECT_TRUE(r.Err.Is(ErrRemoteSpecNotFound));
}

// An invocation with a profile and a logger writing into `log`.
struct Inv {
  Inv() {
    // The capture's context becomes the invocation's shutdown context, which is how lines logged
    // while the schema is chosen end up in log.
    inv.ShutdownCtx = log.ctx;
    inv.Profile = std::make_shared<profile::Profile>();
    inv.Profile->Hostname = "vorlent.example.com";
  }
  testing::LogCapture log;
  cmd::Invocation inv;
};

TEST(SchemaFactory, FallsBackToTheEmbeddedCopyWithALogLine) {
  auto ok = [](cmd::Invocation&, std::chrono::seconds) -> errors::Result<FetchFunc> {
    return FetchFunc([](const context::Context&, const std::string&, const std::map<std::string, std::string>&)
                         -> errors::Result<FetchResponse> { return FetchResponse{200, {}, kSmallDoc}; });
  };
  // Builds a cache factory whose read ignores the id and the refresh check and returns the given
  // result. Each case thus controls what the cache produced without any fetch.
  auto cacheReturning = [](errors::Result<std::string> r) {
    return [r](cmd::Invocation&) -> errors::Result<ReadOrRefreshFunc> {
      return ReadOrRefreshFunc([r](const std::string&, CheckRefreshFunc) { return r; });
    };
  };
  struct Case {
    std::string name;
    HostedSource src;
    std::string logged;  // empty: the hosted copy is used
  } cases[] = {
      {"no client",
       {[](cmd::Invocation&, std::chrono::seconds) -> errors::Result<FetchFunc> {
          return errors::Fail(errors::New("no token"));
        },
        cacheReturning(std::string(kSmallDoc))},
       "Failed to create API client for OpenAPI schema loading, falling back to embedded version: error=\"no token\""},
      {"no cache",
       {ok, [](cmd::Invocation&) -> errors::Result<ReadOrRefreshFunc> { return errors::Fail(errors::New("bad host")); }},
       "Failed to get host cache for OpenAPI schema loading, falling back to embedded version: error=\"bad host\""},
      {"fetch failed", {ok, cacheReturning(errors::Fail(ErrRemoteSpecNotFound))},
       "Failed to fetch hosted OpenAPI spec, falling back to embedded version: error=\"remote openapi spec not found or failed to fetch\""},
      {"not a document", {ok, cacheReturning(std::string("<html>oops</html>"))},
       "Failed to parse OpenAPI spec from server, falling back to embedded version: error="},
      {"hosted copy", {ok, cacheReturning(std::string(kSmallDoc))}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Inv i;
    // chooseSchema falls back to the embedded copy, logging an ERROR line that names the failing
    // step, when the fetcher cannot be made, the cache cannot be obtained, the cache read fails,
    // or the text returned does not parse as a document.
    auto s = chooseSchema(&i.inv, c.src);
    if (c.logged.empty()) {
      EXPECT_EQ(s->Operations().size(), 1u);
      EXPECT_EQ(i.log.Text(), "");
    } else {
      EXPECT_EQ(s->Operations().size(), 294u) << "embedded copy";
      // Matched with find because the line carries a prefix and, in the parse case, the parser's
      // own message after "error=".
      EXPECT_NE(i.log.Text().find("[ERROR] draxl: " + c.logged), std::string::npos) << i.log.Text();
    }
  }
}

// Four threads ask at once. All must get the same schema object and the fetcher factory must run
// once, so the choice is made a single time until ResetSchemaFactoryForTest.
TEST(SchemaFactory, ChoosesOnceAndThroughTheCacheCheck) {
  Server s;
  s.lastModified = "Mon, 14 Dec 2026 10:00:00 GMT";
  Inv i;
  std::atomic<int> fetchers = 0;
  std::optional<TimePoint> cachedTime;
  HostedSource src;
  src.newFetcher = [&](cmd::Invocation&, std::chrono::seconds limit) -> errors::Result<FetchFunc> {
    // The fetcher is expected to be asked for a three-second limit.
    EXPECT_EQ(limit, 3s);
    ++fetchers;
    return s.Fetcher();
  };
  src.hostCache = [&](cmd::Invocation&) -> errors::Result<ReadOrRefreshFunc> {
    return ReadOrRefreshFunc([&](const std::string& id, CheckRefreshFunc check) -> errors::Result<std::string> {
      EXPECT_EQ(id, "openapi.json");
      // Runs the real refresh check from NewRefreshCheck against the server, passing the
      // remembered Last-Modified so later calls revalidate.
      auto r = check(cachedTime);
      if (r.Err) return errors::Fail(r.Err);
      cachedTime = r.LastModified;
      // A not-modified answer carries no data and becomes an empty string here.
      return r.DataIfNew.value_or("");
    });
  };
  SetHostedSource(src);
  // The source is installed before the reset so the next factory call chooses with it.
  ResetSchemaFactoryForTest();
  std::vector<std::thread> ts;
  std::vector<std::shared_ptr<const Schema>> got(4);
  for (int n = 0; n < 4; ++n) ts.emplace_back([&, n] { got[n] = SchemaFactory(&i.inv); });
  for (auto& t : ts) t.join();
  for (auto& g : got) EXPECT_EQ(g, got[0]) << "one choice for the process";
  EXPECT_EQ(got[0]->Operations().at(0).OperationID(), "onlyOne");
  EXPECT_EQ(fetchers, 1);
  SetHostedSource({});
  ResetSchemaFactoryForTest();
  // With no source and a null invocation, the factory gives the embedded copy.
  EXPECT_EQ(SchemaFactory(nullptr)->Operations().size(), 294u) << "no invocation: embedded copy";
  // Leaves no chosen schema behind for later tests.
  ResetSchemaFactoryForTest();
}

}  // namespace
}  // namespace draxl::openapi
