// The API client against the in-process stand-in of the service: the
// transport chain's edge cases, token confinement, typed calls, name
// resolution and path parameters.
#include "pkg/client/client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "lib/apiclient/errors.h"
#include "lib/context/context.h"
#include "lib/ioutil/ioutil.h"
#include "pkg/client/resolve.h"
#include "pkg/logging/logging.h"
#include "log_capture.h"
#include "standin_helper.h"

namespace draxl::client {
namespace {

using namespace std::chrono_literals;
using standin::Reply;

class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // release() moves ownership into raw statics so the servers live across all tests;
    // TearDownTestSuite deletes them.
    server_ = testing::StartStandin().release();
    other_ = testing::StartStandin().release();
    // Both CAs must be trusted: write a bundle of the two.
    bundle_ = new testing::TempDir();
    // Both PEM files are joined into one bundle and SSL_CERT_FILE is set for the whole process, so
    // TLS to either server verifies.
    std::string both;
    for (auto* s : {server_, other_}) {
      std::ifstream in(s->CAFile());
      both += std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::ofstream(bundle_->path() / "bundle.pem") << both;
    ::setenv("SSL_CERT_FILE", (bundle_->path() / "bundle.pem").c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete other_;
    delete bundle_;
  }
  // Every test starts with empty request logs and a fresh client bound to server_, so request
  // counts in assertions include only that test's calls.
  void SetUp() override {
    server_->ClearRequests();
    other_->ClearRequests();
    auto c = New(context::Context::Background(), server_->BaseURL(), server_->Token(),
                 {{"User-Agent", "draxl-cli/test"}});
    ASSERT_TRUE(c) << c.error().Text();
    client_ = *c;
  }

  // A relative path is placed under the client's base URL and an absolute URL is kept, as
  // ResolveURLPlacesPathsUnderTheBase shows; a resolve failure is returned as the error and no
  // request is sent.
  errors::Result<Response> get(const std::string& pathOrURL, const context::Context& ctx = context::Context::Background(),
                               const std::string& method = "GET") {
    auto u = ResolveURL(pathOrURL, client_->BaseURL());
    if (!u) return errors::Fail(u.error());
    return client_->Do(ctx, Request{method, *u, {}, ""});
  }

  // Turns a steady-clock interval into fractional seconds for the timing bounds below.
  static double secondsOf(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
  }

  static standin::Server* server_;
  static standin::Server* other_;
  static testing::TempDir* bundle_;
  std::shared_ptr<Client> client_;
};

standin::Server* ClientTest::server_ = nullptr;
standin::Server* ClientTest::other_ = nullptr;
testing::TempDir* ClientTest::bundle_ = nullptr;

TEST_F(ClientTest, SendsTokenUserAgentAndReadsJSONAPI) {
  auto r = get("/workspaces/ws-webprod");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->StatusCode, 200);
  EXPECT_EQ(r->Status, "200 OK");
  EXPECT_NE(r->Body.find("\"web-prod\""), std::string::npos);
  // The logged path carries the /api/v2 prefix from the base URL even though the call named only
  // "/workspaces/ws-webprod".
  auto reqs = server_->RequestsTo("/api/v2/workspaces/ws-webprod");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer " + server_->Token());
  EXPECT_EQ(reqs[0].Header("User-Agent"), "draxl-cli/test");
}

// Bounds sit just under the announced wait to allow for timer rounding, with headroom above for
// slow machines: Retry-After 2 must take 1.9 to 3.5 seconds, a fractional reset of 0.5 must take
// 0.45 to 1.5.
TEST_F(ClientTest, RetryWaitsFollowRetryAfterAndRateLimitReset) {
  struct Case {
    std::string name;
    Reply reply;
    double min, max;
  } cases[] = {
      {"Retry-After 2", Reply::Error(429, "too many requests").WithHeader("Retry-After", "2"), 1.9, 3.5},
      {"X-RateLimit-Reset 0.5", Reply::Error(429, "too many requests").WithHeader("X-RateLimit-Reset", "0.5"), 0.45,
       1.5},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->ClearRequests();
    server_->Script("GET", "/api/v2/workspaces/ws-webprod", {c.reply});
    auto start = std::chrono::steady_clock::now();
    auto r = get("/workspaces/ws-webprod");
    double took = secondsOf(std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->StatusCode, 200);
    EXPECT_GE(took, c.min);
    EXPECT_LE(took, c.max);
    auto reqs = server_->RequestsTo("/api/v2/workspaces/ws-webprod");
    // Two requests: the first carries no Retry-Attempt header, and the single retry carries "1".
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_FALSE(reqs[0].HasHeader("Retry-Attempt"));
    EXPECT_EQ(reqs[1].Header("Retry-Attempt"), "1");
  }
}

TEST_F(ClientTest, ServerErrorIsRetriedFiveTimesThenBecomesAPIError) {
  // Six 503 replies cover the first request and five retries, so every attempt fails and the last
  // one is numbered 5.
  std::vector<Reply> replies(6, Reply::Error(503, "service unavailable"));
  server_->Script("GET", "/api/v2/runs/run-applied", replies);
  auto r = get("/runs/run-applied");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "503 Service Unavailable");
  // As<APIError> gives the typed error, or null when the error is of another kind.
  auto* ae = r.error().As<APIError>();
  ASSERT_NE(ae, nullptr);
  EXPECT_EQ(ae->StatusCode, 503);
  auto reqs = server_->RequestsTo("/api/v2/runs/run-applied");
  ASSERT_EQ(reqs.size(), 6u);
  EXPECT_EQ(reqs.back().Header("Retry-Attempt"), "5");
}

TEST_F(ClientTest, ErrorDocumentsBecomeAPIErrorDetails) {
  struct Case {
    Reply reply;
    int status;
    std::string text;
    std::vector<std::string> details;
  } cases[] = {
      {Reply::Error(404, "not found"), 404, "404 Not Found", {"404: not found"}},
      {Reply::Error(404, "not found", "gone"), 404, "404 Not Found", {"not found: gone"}},
      {Reply::Status(422, "<html>oops"), 422, "422 Unprocessable Entity", {}},
      {Reply::Status(401, ""), 401, "401 Unauthorized", {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    server_->Script("GET", "/api/v2/teams/team-owners", {c.reply});
    auto r = get("/teams/team-owners");
    ASSERT_FALSE(r);
    auto* ae = r.error().As<APIError>();
    ASSERT_NE(ae, nullptr);
    EXPECT_EQ(ae->StatusCode, c.status);
    EXPECT_EQ(r.error().Text(), c.text);
    EXPECT_EQ(ae->Details, c.details);
  }
  // A wrong token yields 401, which Is matches to ErrUnauthorized; an unknown workspace yields 404
  // and ErrNotFound.
  auto wrong = New(context::Context::Background(), server_->BaseURL(), "wrong-token", {});
  ASSERT_TRUE(wrong);
  auto u = ResolveURL("/account/details", client_->BaseURL());
  auto r = (*wrong)->Do(context::Context::Background(), Request{"GET", *u, {}, ""});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrUnauthorized));
  auto missing = get("/workspaces/ws-nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotFound));
}

TEST_F(ClientTest, TokenGoesOnlyToTheConfiguredSchemeHostAndPort) {
  // Another host name for the same server, and another port.
  for (const auto& url : {server_->LocalhostURL() + "/api/v2/workspaces/ws-webprod",
                          other_->BaseURL() + "/api/v2/workspaces/ws-webprod"}) {
    SCOPED_TRACE(url);
    server_->ClearRequests();
    other_->ClearRequests();
    auto r = get(url);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrUnauthorized)) << r.error().Text();
    // The logs of both servers are joined: exactly one request in total, without Authorization,
    // means the 401 is neither retried nor resent with the token.
    auto reqs = server_->Requests();
    for (auto& q : other_->Requests()) reqs.push_back(q);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_FALSE(reqs[0].HasHeader("Authorization"));
  }
}

TEST_F(ClientTest, RedirectToAnotherHostDropsAuthorization) {
  server_->Script("GET", "/api/v2/workspaces/ws-webprod",
                  {Reply::Redirect(302, other_->BaseURL() + "/_logs/plan-applied")});
  other_->WithStore([](standin::Store& s) { s.texts["log/plan-applied"] = "moved\n"; });
  auto r = get("/workspaces/ws-webprod");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Body, "moved\n");
  ASSERT_EQ(server_->Requests().size(), 1u);
  // The first hop, to the configured host, carried the token; the hop to other_ must not.
  EXPECT_TRUE(server_->Requests()[0].HasHeader("Authorization"));
  auto moved = other_->RequestsTo("/_logs/plan-applied");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_FALSE(moved[0].HasHeader("Authorization"));

  // A redirect on the same host keeps it; a relative Location is taken against the request.
  server_->ClearRequests();
  server_->Script("GET", "/api/v2/workspaces/ws-webprod", {Reply::Redirect(307, "/api/v2/workspaces/ws-apiprod")});
  r = get("/workspaces/ws-webprod");
  ASSERT_TRUE(r) << r.error().Text();
  auto reqs = server_->RequestsTo("/api/v2/workspaces/ws-apiprod");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer " + server_->Token());
}

TEST_F(ClientTest, RedirectsStopAfterFiveAndTheLastIsAnError) {
  // Six redirects are scripted: five are followed and the sixth is returned as a RedirectError, so
  // six requests in all; the message names the path without its query.
  std::vector<Reply> loop(6, Reply::Redirect(302, "/api/v2/workspaces/ws-webprod?page=2"));
  server_->Script("GET", "/api/v2/workspaces/ws-webprod", loop);
  auto r = get("/workspaces/ws-webprod");
  ASSERT_FALSE(r);
  auto* re = r.error().As<apiclient::RedirectError>();
  ASSERT_NE(re, nullptr) << r.error().Text();
  EXPECT_EQ(re->StatusCode, 302);
  EXPECT_EQ(r.error().Text(), "302 Found: redirect to \"/api/v2/workspaces/ws-webprod\" not followed");
  EXPECT_EQ(server_->Requests().size(), 6u);
}

TEST_F(ClientTest, UnknownMethodsAreSentAsGET) {
  // A lowercase "head", "OPTIONS" and a lowercase "get" all arrive at the server as GET.
  for (const auto& m : {"head", "OPTIONS", "get"}) {
    server_->ClearRequests();
    auto r = get("/workspaces/ws-webprod", context::Context::Background(), m);
    ASSERT_TRUE(r) << r.error().Text();
    ASSERT_EQ(server_->Requests().size(), 1u);
    EXPECT_EQ(server_->Requests()[0].method, "GET") << m;
  }
}

// In both cases the whole call would take seconds (a 30 s Retry-After or a reply delayed 4 s);
// cancelling after 300 ms must end it in under 2 s with Canceled.
TEST_F(ClientTest, CancellationEndsRetryWaitsAndSlowAnswersAtOnce) {
  struct Case {
    std::string name;
    Reply reply;
  } cases[] = {
      {"retry wait", Reply::Error(429, "slow down").WithHeader("Retry-After", "30")},
      {"slow answer", Reply::Json(200, {{"data", nullptr}}).After(4s)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->Script("GET", "/api/v2/projects/prj-web", {c.reply});
    auto [ctx, cancel] = context::WithCancelCause(context::Context::Background());
    std::thread t([cancel = cancel] {
      std::this_thread::sleep_for(300ms);
      cancel(errors::New("command received signal: interrupt"));
    });
    auto start = std::chrono::steady_clock::now();
    auto r = get("/projects/prj-web", ctx);
    double took = secondsOf(std::chrono::steady_clock::now() - start);
    // Joined before any ASSERT, because an early return with a joinable std::thread would call
    // std::terminate.
    t.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(context::Canceled)) << r.error().Text();
    EXPECT_LT(took, 2.0);
  }
}

TEST_F(ClientTest, WholeCallTimeoutEndsSlowAnswers) {
  // The timeout covers the whole call: 300 ms against a reply delayed 3 s must end with
  // DeadlineExceeded before those 3 s pass.
  client_->SetTimeout(300ms);
  server_->Script("GET", "/api/v2/projects/prj-web", {Reply::Json(200, {{"data", nullptr}}).After(3s)});
  auto start = std::chrono::steady_clock::now();
  auto r = get("/projects/prj-web");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(context::DeadlineExceeded)) << r.error().Text();
  EXPECT_LT(secondsOf(std::chrono::steady_clock::now() - start), 3.0);
}

TEST_F(ClientTest, NetworkFailuresAreNetworkErrors) {
  Reply dropped;
  dropped.drop = true;
  server_->Script("GET", "/api/v2/projects/prj-web", {dropped});
  auto r = get("/projects/prj-web");
  ASSERT_FALSE(r);
  // A dropped reply and an unreachable port both come back as NetworkError, not as APIError.
  EXPECT_NE(r.error().As<NetworkError>(), nullptr) << r.error().Text();

  // Nothing listens on port 1.
  auto c = New(context::Context::Background(), "https://127.0.0.1:1", "t", {});
  ASSERT_TRUE(c);
  auto u = ResolveURL("/account/details", (*c)->BaseURL());
  r = (*c)->Do(context::Context::Background(), Request{"GET", *u, {}, ""});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().As<NetworkError>(), nullptr) << r.error().Text();
}

TEST_F(ClientTest, UntrustedCertificateIsRefused) {
  testing::TempDir d;
  // An empty CA file leaves nothing trusted; the client made in SetUp is expected to pick up the
  // new setting for this request.
  std::ofstream(d.path() / "other.pem") << "";
  ::setenv("SSL_CERT_FILE", (d.path() / "other.pem").c_str(), 1);
  auto r = get("/workspaces/ws-webprod");
  ::setenv("SSL_CERT_FILE", (bundle_->path() / "bundle.pem").c_str(), 1);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().As<NetworkError>(), nullptr) << r.error().Text();
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(ClientTest, OneConnectionServesAllRequests) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(get("/workspaces/ws-webprod"));
  auto reqs = server_->Requests();
  ASSERT_EQ(reqs.size(), 5u);
  // One remote port across all five requests shows a single kept-alive connection being reused.
  for (const auto& r : reqs) EXPECT_EQ(r.remotePort, reqs[0].remotePort);
}

TEST_F(ClientTest, DebugLogShowsMethodAndURLButNoToken) {
  // The capture's context is passed both to New and to Do, so the client's debug lines land in
  // captured.Text().
  testing::LogCapture captured(log::Level::Debug);
  auto ctx = captured.ctx;
  auto c = New(ctx, server_->BaseURL(), server_->Token(), {});
  ASSERT_TRUE(c);
  server_->Script("GET", "/api/v2/workspaces/ws-webprod", {Reply::Error(503, "busy")});
  auto u = ResolveURL("/workspaces/ws-webprod", (*c)->BaseURL());
  // The scripted 503 forces one retry, which puts "Retrying API request" in the log; the retry
  // then gets the normal reply.
  ASSERT_TRUE((*c)->Do(ctx, Request{"GET", *u, {}, ""}));
  std::string text = captured.Text();
  EXPECT_NE(text.find("HTTP request"), std::string::npos) << text;
  EXPECT_NE(text.find("Retrying API request"), std::string::npos) << text;
  EXPECT_NE(text.find(server_->BaseURL() + "/api/v2/workspaces/ws-webprod"), std::string::npos) << text;
  // The token must not appear anywhere in the debug text, not even in the Authorization header.
  EXPECT_EQ(text.find(server_->Token()), std::string::npos) << text;
}

TEST_F(ClientTest, EachRetryWaitIsToldAndLogged) {
  testing::LogCapture captured(log::Level::Debug);
  auto ctx = captured.ctx;
  std::vector<std::string> notices;
  Options opts;
  // RetryNotice receives every notice text; the two scripted failures give two notices, and the
  // direct NoteRetry call gives the third.
  opts.RetryNotice = [&](const std::string& n) { notices.push_back(n); };
  auto c = New(ctx, server_->BaseURL(), server_->Token(), {}, opts);
  ASSERT_TRUE(c);
  server_->Script("GET", "/api/v2/workspaces/ws-webprod",
                  {Reply::Error(429, "slow down").WithHeader("Retry-After", "0.25"), Reply::Error(503, "busy")});
  auto u = ResolveURL("/workspaces/ws-webprod", (*c)->BaseURL());
  ASSERT_TRUE((*c)->Do(ctx, Request{"GET", *u, {}, ""}));
  (*c)->NoteRetry({1, 5, 2000ms, 0, "network error: connection refused"});
  // Waits are shown in their shortest unit: 0.25 s as "250ms" and 2000 ms as "2s"; the second
  // retry, after the 503, reads "attempt 2 of 5" with a 1 s wait.
  std::vector<std::string> want = {"Retrying in 250ms (attempt 1 of 5): rate limited 429",
                                   "Retrying in 1s (attempt 2 of 5): server error 503",
                                   "Retrying in 2s (attempt 1 of 5): network error: connection refused"};
  EXPECT_EQ(notices, want);
  for (const auto& n : want)
    EXPECT_NE(captured.Text().find("[DEBUG] draxl: " + n + "\n"), std::string::npos) << captured.Text();
}

TEST_F(ClientTest, ResolveURLPlacesPathsUnderTheBase) {
  // A path with no leading slash still goes under /api/v2 and keeps its query; an absolute URL to
  // another host is returned unchanged, and the token check happens only when the request is sent.
  auto u = ResolveURL("workspaces/ws-1?include=project", client_->BaseURL());
  ASSERT_TRUE(u);
  EXPECT_EQ(u->String(), server_->BaseURL() + "/api/v2/workspaces/ws-1?include=project");
  u = ResolveURL("https://elsewhere.example/x", client_->BaseURL());
  ASSERT_TRUE(u);
  EXPECT_EQ(u->String(), "https://elsewhere.example/x");
}

TEST_F(ClientTest, TypedCallsReadTheListedMembers) {
  auto ctx = context::Context::Background();
  auto& api = client_->Api();
  auto run = api.GetRun(ctx, "run-applyerr");
  ASSERT_TRUE(run) << run.error().Text();
  EXPECT_EQ(run->Status, "errored");
  EXPECT_EQ(run->ApplyID, "apply-applyerr");
  auto plan = api.GetRunPlan(ctx, "run-planerr");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->Status, "errored");
  EXPECT_EQ(plan->LogReadURL, server_->BaseURL() + "/_logs/plan-planerr");
  auto checks = api.ListRunPolicyChecks(ctx, "run-policyerr");
  ASSERT_TRUE(checks);
  ASSERT_EQ(checks->size(), 1u);
  EXPECT_EQ((*checks)[0].Status, "hard_failed");
  auto output = api.GetPolicyCheckOutput(ctx, "polchk-hardfail");
  ASSERT_TRUE(output);
  EXPECT_NE(output->find("require-tags"), std::string::npos);
  auto stages = api.ListRunTaskStages(ctx, "run-taskerr");
  ASSERT_TRUE(stages);
  ASSERT_EQ(stages->size(), 1u);
  EXPECT_EQ((*stages)[0].TaskResultIDs, std::vector<std::string>{"taskrs-scan"});
  auto outcomes = api.ListPolicySetOutcomes(ctx, "poleval-taskerr");
  ASSERT_TRUE(outcomes);
  ASSERT_EQ(outcomes->size(), 1u);
  EXPECT_EQ((*outcomes)[0].Outcomes.at(0).Output, std::vector<std::string>{"bucket logs is public"});
  auto account = api.GetAccountDetails(ctx);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->Username, "standin-user");
  EXPECT_EQ(account->AuthenticatedResourceType, "users");

  // An unknown status reads as empty.
  server_->Script("GET", "/api/v2/runs/run-applied",
                  {Reply::Json(200, {{"data", {{"id", "run-applied"}, {"attributes", {{"status", "weird"}}}}}})});
  run = api.GetRun(ctx, "run-applied");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->Status, "");

  // Failures name the method and URL and keep the cause.
  auto missing = api.GetRun(ctx, "run-nope");
  ASSERT_FALSE(missing);
  // The typed call wraps the APIError text in "Get \"URL\": ", and Is still finds ErrNotFound
  // through that wrapping.
  EXPECT_EQ(missing.error().Text(),
            "Get \"" + server_->BaseURL() + "/api/v2/runs/run-nope\": 404 Not Found");
  EXPECT_TRUE(missing.error().Is(ErrNotFound));
}

TEST_F(ClientTest, VariablesAndRunsAreCreatedAndUpdated) {
  auto ctx = context::Context::Background();
  auto& api = client_->Api();
  ASSERT_TRUE(api.CreateWorkspaceVariable(ctx, "ws-apiprod", NewVar("replicas", "3", "vorlent", false, false)));
  auto vars = api.ListWorkspaceVariables(ctx, "ws-apiprod");
  ASSERT_TRUE(vars);
  ASSERT_EQ(vars->size(), 1u);
  EXPECT_EQ((*vars)[0].Key, "replicas");
  ASSERT_TRUE(api.UpdateWorkspaceVariable(ctx, "ws-apiprod", (*vars)[0].ID, NewVar("replicas", "4", "vorlent", false, false)));
  auto body = server_->Requests().back().body;
  // The update body is compared as an exact string, so its key order and every attribute, false
  // ones included, must match.
  EXPECT_EQ(body, R"({"data":{"attributes":{"category":"vorlent","kdn":false,"key":"replicas","sensitive":false,"value":"4"}}})");
  // Creating a second variable with the same key is refused with 422.
  auto dup = api.CreateWorkspaceVariable(ctx, "ws-apiprod", NewVar("replicas", "5", "vorlent", false, false));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().As<APIError>()->StatusCode, 422);

  auto run = api.CreateRun(ctx, {.WorkspaceID = "ws-apiprod", .Message = "from test"});
  ASSERT_TRUE(run) << run.error().Text();
  auto ws = api.GetWorkspace(ctx, "ws-apiprod");
  ASSERT_TRUE(ws);
  // The returned run id becomes the workspace's current run.
  EXPECT_EQ(ws->CurrentRunID, *run);
}

TEST_F(ClientTest, OpenAPIDocumentHonoursIfModifiedSince) {
  auto ctx = context::Context::Background();
  // With no date the whole document is returned along with its Last-Modified; sending that date
  // back yields a not-modified answer, and both calls reach the server.
  auto doc = client_->ReadOpenAPI(ctx, false, std::nullopt);
  ASSERT_TRUE(doc) << doc.error().Text();
  EXPECT_FALSE(doc->IsNotModified());
  ASSERT_TRUE(doc->LastModified);
  EXPECT_NE(doc->Bytes.find("\"openapi\""), std::string::npos);
  auto again = client_->ReadOpenAPI(ctx, false, doc->LastModified);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->IsNotModified());
  auto reqs = server_->RequestsTo("/openapi/stable.json");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Header("Accept"), "application/json, */*");
  // If-Modified-Since is sent as an HTTP date, which ends in " GMT".
  EXPECT_TRUE(reqs[1].Header("If-Modified-Since").ends_with(" GMT"));
}

TEST_F(ClientTest, ResolverTurnsNamesIntoIdentifiers) {
  auto ctx = context::Context::Background();
  Resolver r(client_);
  // A workspace name is resolved with one GET on the organization's workspace path.
  auto ws = r.ResolveFromName(ctx, "workspaces", "acme", "web-prod");
  ASSERT_TRUE(ws) << ws.error().Text();
  EXPECT_EQ(*ws, "ws-webprod");
  EXPECT_EQ(server_->Requests().back().path, "/api/v2/organizations/acme/workspaces/web-prod");

  // Exact, case-sensitive names.
  EXPECT_EQ(r.Project(ctx, "acme", "web").value_or(""), "prj-web");
  EXPECT_EQ(r.Team(ctx, "acme", "owners").value_or(""), "team-owners");
  EXPECT_EQ(r.VariableSet(ctx, "acme", "shared-env").value_or(""), "varset-shared");
  // For policies the given name comes back unchanged.
  EXPECT_EQ(r.ResolveFromName(ctx, "policies", "acme", "p1").value_or(""), "p1");

  server_->ClearRequests();
  // A run id is returned as given, without any request.
  EXPECT_EQ(r.RunOrCurrentRun(ctx, "acme", "runs", "run-abc").value_or(""), "run-abc");
  EXPECT_TRUE(server_->Requests().empty());
  // An identifier is fetched by id even with an organization.
  EXPECT_EQ(r.RunOrCurrentRun(ctx, "acme", "workspaces", "ws-webprod").value_or(""), "run-applied");
  EXPECT_EQ(server_->Requests().back().path, "/api/v2/workspaces/ws-webprod");
  // A workspace name is resolved first to the workspace and then to its current run.
  EXPECT_EQ(r.CurrentRunForWorkspace(ctx, "acme", "web-staging").value_or(""), "run-planerr");
}

TEST_F(ClientTest, ResolverFailuresGiveTheirMessages) {
  auto ctx = context::Context::Background();
  Resolver r(client_);
  struct Case {
    std::string kind, name, message;
  } cases[] = {
      {"projects", "Nope", "project \"Nope\" not found in organization \"acme\""},
      {"teams", "nope", "team \"nope\" not found in organization \"acme\""},
      {"varsets", "nope", "variable set named \"nope\" was not found"},
      {"workspaces", "nope", "resolving workspace \"nope\": Get \"" + server_->BaseURL() +
                                 "/api/v2/organizations/acme/workspaces/nope\": 404 Not Found"},
  };
  for (auto& c : cases) {
    // Each kind has its own wording; for workspaces the HTTP failure is wrapped with the name
    // being resolved.
    auto id = r.ResolveFromName(ctx, c.kind, "acme", c.name);
    ASSERT_FALSE(id) << c.kind;
    EXPECT_EQ(id.error().Text(), c.message);
  }
  auto ws = r.ResolveFromName(ctx, "workspaces", "acme", "nope");
  EXPECT_TRUE(ws.error().Is(ErrNotFound));
  auto noRun = r.CurrentRunForWorkspace(ctx, "globex", "main");
  ASSERT_FALSE(noRun);
  // The globex workspace "main" exists but has no current run, which gives this message rather
  // than a not-found error.
  EXPECT_EQ(noRun.error().Text(), "no current run for workspace main");
  EXPECT_EQ(r.RunOrCurrentRun(ctx, "acme", "teams", "x").error().Text(), "unsupported resource type \"teams\"");
  // A name with a slash stays one path segment.
  auto slash = r.ResolveFromName(ctx, "workspaces", "acme", "../../account/details");
  ASSERT_FALSE(slash);
  // The dots and slashes are percent-encoded, so the request stays under the organization's
  // workspaces path.
  EXPECT_EQ(server_->Requests().back().path, "/api/v2/organizations/acme/workspaces/..%2F..%2Faccount%2Fdetails");
}

TEST_F(ClientTest, VariableSetIsCreatedWhenAsked) {
  auto ctx = context::Context::Background();
  // The second argument lets VariableSet create a missing set; the create body carries only the
  // name.
  Resolver r(client_, true);
  auto id = r.VariableSet(ctx, "acme", "made-by-test");
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_TRUE(id->starts_with("varset-"));
  EXPECT_EQ(server_->Requests().back().body, R"({"data":{"attributes":{"name":"made-by-test"}}})");
  // A resolver without that argument then finds the set just created and returns the same id.
  EXPECT_EQ(Resolver(client_).VariableSet(ctx, "acme", "made-by-test").value_or(""), *id);
}

TEST(PathParams, ParseFindsTheSegmentBeforeEachPlaceholder) {
  using M = std::map<std::string, std::string>;
  // Each placeholder maps to the literal segment just before it; a placeholder at the start or
  // right after another maps to "", and an unclosed brace yields no entry.
  EXPECT_EQ(ParsePathParams("/organizations/{organization_name}/workspaces/{workspace_name}"),
            (M{{"organization_name", "organizations"}, {"workspace_name", "workspaces"}}));
  EXPECT_EQ(ParsePathParams("/x/{a}{b}"), (M{{"a", "x"}, {"b", ""}}));
  EXPECT_EQ(ParsePathParams("{run_id}/plan"), (M{{"run_id", ""}}));
  EXPECT_EQ(ParsePathParams("/runs/{run_id"), M{});
}

// Values become single percent-encoded segments: "/", "?" and "#" are escaped, ".." is refused, a
// missing value names the -p flag, and a value that looks like a placeholder is encoded rather
// than expanded.
TEST(PathParams, ValuesBecomeSingleEncodedSegments) {
  struct Case {
    std::string tmpl;
    std::map<std::string, std::string> params;
    std::string want, error;
  } cases[] = {
      {"/workspaces/{workspace_id}/runs", {{"workspace_id", "ws-1"}}, "/workspaces/ws-1/runs", ""},
      {"/organizations/{o}/workspaces/{w}", {{"o", "acme"}, {"w", "a/b?c#d"}},
       "/organizations/acme/workspaces/a%2Fb%3Fc%23d", ""},
      {"/runs/{run_id}", {}, "", "unresolved path param {run_id}; use -p 'run_id=VALUE'"},
      {"/runs/{run_id}", {{"run_id", ".."}}, "",
       "invalid value for path param {run_id}: \"..\" is not a valid path segment"},
      {"/a/{x}/{y}", {{"x", "{y}"}, {"y", "1"}}, "/a/%7By%7D/1", ""},
  };
  for (auto& c : cases) {
    auto r = ResolvePathParams(c.tmpl, c.params);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(*r, c.want);
    } else {
      // Streaming *r prints the value that came back when an error was expected.
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error().Text(), c.error);
    }
  }
}

}  // namespace
}  // namespace draxl::client
