// auth status through the built binary against the HTTPS stand-in: the
// account, the principal kind, the token's expiry, and status 6 without a
// working token.
#include <gtest/gtest.h>

#include "draxl_runner.h"
#include "standin_helper.h"

namespace draxl::testing {
namespace {

using standin::Reply;
// The token resource that the expiry is read from. The expiry tests script replies on this path.
const char* kTokenPath = "/api/v2/authentication-tokens/at-standin0000001";

class Status : public StandinTest {
 protected:
  std::string host() const { return s->Host(); }
};

// One logged-in state in four renderings. The plain form marks lines with "✓", the markdown form
// drops the marks, and the JSON form adds token_type and active.
TEST_F(Status, LoggedIn) {
  auto pretty = d.Run({"auth", "status"});
  ASSERT_EQ(pretty.status, 0) << pretty.err;
  EXPECT_EQ(pretty.out, "✓ Logged in to " + host() + " (users: standin-user)\n✓ Token expires: 2099-01-01T00:00:00Z\n");
  EXPECT_EQ(pretty.err, "");

  auto json = d.Run({"auth", "status", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, "{\n  \"hostname\": \"" + host() +
                          "\",\n  \"username\": \"standin-user\",\n  \"token_type\": \"users\",\n"
                          "  \"expires_at\": \"2099-01-01T00:00:00Z\",\n  \"active\": true\n}\n");

  auto md = d.Run({"auth", "status", "--markdown"});
  ASSERT_EQ(md.status, 0) << md.err;
  EXPECT_EQ(md.out, "Logged in to " + host() + " (users: standin-user)\nToken expires: 2099-01-01T00:00:00Z\n");

  auto jq = d.Run({"auth", "status", "--jq", ".username"});
  // --jq prints the selected string raw, without JSON quotes.
  EXPECT_EQ(jq.out, "standin-user\n");
}

TEST_F(Status, NoWorkingTokenIsStatusSix) {
  struct Case {
    std::string what, token;
  } cases[] = {{"no token", ""}, {"rejected token", "wrong-token"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    s->ClearRequests();
    // A separate Draxl set up only through the environment. It has a hostname and the CA file but
    // no stored token, and DRAXL_TOKEN is set only for the rejected case.
    Draxl fresh;
    fresh.SetEnv("DRAXL_HOSTNAME", host());
    fresh.SetEnv("SSL_CERT_FILE", s->CAFile().string());
    if (!c.token.empty()) fresh.SetEnv("DRAXL_TOKEN", c.token);
    auto plain = fresh.Run({"auth", "status"});
    EXPECT_EQ(plain.status, 6);
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(plain.err, "X Unauthorized for " + host() + "\n");
    auto json = fresh.Run({"auth", "status", "--json"});
    EXPECT_EQ(json.status, 6);
    // Even when inactive, the JSON form still prints hostname and active false on standard output,
    // while the error line goes to standard error.
    EXPECT_EQ(json.out, "{\n  \"hostname\": \"" + host() + "\",\n  \"active\": false\n}\n");
    EXPECT_EQ(json.err, "X Unauthorized for " + host() + "\n");
    // Without a token no request is made. With the rejected token each of the two runs asks once,
    // so 2.
    EXPECT_EQ(s->RequestsTo("/api/v2/account/details").size(), c.token.empty() ? 0u : 2u);
    // The rejected token is not shown anywhere.
    if (!c.token.empty()) EXPECT_EQ(json.err.find(c.token), std::string::npos);
  }
}

// The label comes from the type of relationships.authenticated-resource.data. "organizations" and
// "teams" are kept, while an unknown type, a missing data or no relationship at all prints "user".
TEST_F(Status, PrincipalKinds) {
  struct Case {
    std::string what;
    standin::json relationships;
    std::string want;
  } cases[] = {
      {"no relationship", standin::json::object(), "user"},
      {"organization token", {{"authenticated-resource", {{"data", {{"type", "organizations"}, {"id", "acme"}}}}}},
       "organizations"},
      {"team token", {{"authenticated-resource", {{"data", {{"type", "teams"}, {"id", "team-1"}}}}}}, "teams"},
      {"unknown kind", {{"authenticated-resource", {{"data", {{"type", "robots"}, {"id", "r-1"}}}}}}, "user"},
      {"no data", {{"authenticated-resource", {{"links", standin::json::object()}}}}, "user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    s->WithStore([&](standin::Store& st) {
      st.accounts["kind-token"] = {{"id", "x-1"},
                                   {"type", "users"},
                                   {"attributes", {{"username", "kind-user"}}},
                                   {"relationships", c.relationships}};
    });
    // This token selects the account written just above instead of the default one.
    d.SetEnv("DRAXL_TOKEN", "kind-token");
    auto r = d.Run({"auth", "status"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Without an auth-token link there is no expiry line.
    EXPECT_EQ(r.out, "✓ Logged in to " + host() + " (" + c.want + ": kind-user)\n");
  }
}

// A 404, a value that is not a time, and a body that is not JSON all still end with status 0 and
// empty standard error. Each leaves out both the expiry line and the expires_at member.
TEST_F(Status, ExpiryIsBestEffort) {
  struct Case {
    std::string what;
    std::vector<Reply> replies;
    std::string prettyLine, jsonMember;
  } cases[] = {
      {"not found", {Reply::Error(404, "not found")}, "", ""},
      {"not a time", {Reply::Json(200, {{"data", {{"attributes", {{"expired-at", "soon"}}}}}})}, "", ""},
      {"not JSON", {Reply::Status(200, "<html>")}, "", ""},
      {"offset and fraction",
       {Reply::Json(200, {{"data", {{"attributes", {{"expired-at", "2030-05-01T10:20:30.500+02:00"}}}}}})},
       "✓ Token expires: 2030-05-01T10:20:30+02:00\n", "\"expires_at\": \"2030-05-01T10:20:30.5+02:00\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    s->Script("GET", kTokenPath, c.replies);
    auto r = d.Run({"auth", "status"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "✓ Logged in to " + host() + " (users: standin-user)\n" + c.prettyLine);
    // The same replies are scripted again before the JSON run, so both renderings see the same
    // expiry answer.
    s->Script("GET", kTokenPath, c.replies);
    auto j = d.Run({"auth", "status", "--json"});
    ASSERT_EQ(j.status, 0) << j.err;
    // The offset case shows the seconds form in the plain line and the full form with ".5" in
    // JSON.
    if (c.jsonMember.empty()) EXPECT_EQ(j.out.find("expires_at"), std::string::npos) << j.out;
    else EXPECT_NE(j.out.find(c.jsonMember), std::string::npos) << j.out;
  }
}

TEST_F(Status, ExpiryLinkStaysOnTheService) {
  bool elsewhere = false;
  // Records whether any request reaches /elsewhere. Such a request would mean the program followed
  // a link away from its service.
  s->Handle("GET", "^/elsewhere.*", [&](const standin::RecordedRequest&, standin::Store&) -> std::optional<Reply> {
    elsewhere = true;
    return Reply::Json(200, {{"data", {{"attributes", {{"expired-at", "2030-01-01T00:00:00Z"}}}}}});
  });
  // An absolute URL on localhost and a scheme-relative "//localhost" link both point at another
  // origin. Neither is fetched, and no expiry line is printed.
  for (const std::string link : {s->LocalhostURL() + "/elsewhere", std::string("//localhost/elsewhere")}) {
    SCOPED_TRACE(link);
    s->WithStore([&](standin::Store& st) { st.accounts[s->Token()]["links"]["auth-token"] = link; });
    auto r = d.Run({"auth", "status"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "✓ Logged in to " + host() + " (users: standin-user)\n");
  }
  EXPECT_FALSE(elsewhere);
  // A fragment is dropped from the link.
  s->WithStore([&](standin::Store& st) { st.accounts[s->Token()]["links"]["auth-token"] = std::string(kTokenPath) + "#x"; });
  EXPECT_NE(d.Run({"auth", "status"}).out.find("Token expires: 2099-01-01T00:00:00Z"), std::string::npos);
}

TEST_F(Status, MalformedAccountDocumentIsAnError) {
  struct Case {
    std::string what;
    Reply reply;
    std::string err;
  } cases[] = {
      {"no data", Reply::Json(200, {{"meta", standin::json::object()}}), "ERROR: empty response from account details\n"},
      {"no username", Reply::Json(200, {{"data", {{"id", "u"}, {"type", "users"}, {"attributes", standin::json::object()}}}}),
       "ERROR: no username in account details response\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    s->Script("GET", "/api/v2/account/details", {c.reply});
    auto r = d.Run({"auth", "status"});
    // A missing data member or username fails status with exit 1 and a specific message, unlike
    // the expiry, which is only best effort.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace draxl::testing
