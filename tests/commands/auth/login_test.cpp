// auth login with a token on standard input, through the built binary
// against the HTTPS stand-in: what is verified, what is saved, and that a
// rejected token changes nothing.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "draxl_runner.h"
#include "standin_helper.h"

namespace draxl::testing {
namespace {

using standin::Reply;

class Login : public StandinTest {
 protected:
  void SetUp() override {
    // The profile points at the stand-in but holds no token.
    d.UnsetEnv("DRAXL_TOKEN");
    ASSERT_EQ(d.Run({}).status, 0);
    s->ClearRequests();
  }
  std::filesystem::path file(const std::string& name = "default") const {
    return d.ConfigDir() / "profiles" / (name + ".kdn");
  }
  std::size_t accountRequests() const { return s->RequestsTo("/api/v2/account/details").size(); }
};

TEST_F(Login, TokenFromStandardInput) {
  // The program stops reading an overlong line early; the rest of the input
  // then meets a closed pipe, which must not end this test process.
  ::signal(SIGPIPE, SIG_IGN);
  struct Case {
    std::string what, input;
    int status;
    std::string err;
    std::size_t requests;
  } cases[] = {
      {"empty input", "", 1, "ERROR: no token provided on stdin\n", 0},
      {"blank line", "\n", 1, "ERROR: token is empty\n", 0},
      {"spaces only", " \t \r\n", 1, "ERROR: token is empty\n", 0},
      {"too long", std::string(70000, 'x') + "\n", 1, "ERROR: failed to read token from stdin: token too long\n", 0},
      {"rejected", "wrong-token\n", 1,
       "ERROR: failed to verify token: token validation failed: 401 Unauthorized\n", 1},
  };
  const std::string before = ReadFile(file());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    s->ClearRequests();
    auto r = d.Run({"auth", "login", "--token"}, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(accountRequests(), c.requests);
    // A rejected token leaves the file exactly as it was.
    EXPECT_EQ(ReadFile(file()), before);
  }

  auto ok = d.Run({"auth", "login", "--token"}, "   " + s->Token() + "  \n");
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.err, "✓ Successfully logged in to " + s->Host() + " as standin-user\n");
  EXPECT_EQ(ok.out, "");
  EXPECT_NE(ReadFile(file()).find("token                = \"" + s->Token() + "\"\n"), std::string::npos)
      << ReadFile(file());
  // The stored token now authenticates other commands.
  EXPECT_EQ(d.Run({"auth", "status"}).status, 0);

  // A last line without a line feed counts; --quiet silences the success line.
  auto quiet = d.Run({"auth", "login", "--token", "--quiet"}, s->Token());
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
}

TEST_F(Login, RejectedTokenIsNeverSavedOrShown) {
  // A profile with a token already: a rejected replacement keeps it.
  ASSERT_EQ(d.Run({"auth", "login", "--token"}, s->Token() + "\n").status, 0);
  const std::string before = ReadFile(file());
  auto r = d.Run({"auth", "login", "--token", "--debug"}, "not-the-token-42\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("not-the-token-42"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ERROR: failed to verify token: token validation failed: 401"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(file()), before);
}

TEST_F(Login, MalformedAccountDocumentsAreRejected) {
  struct Case {
    std::string what;
    Reply reply;
    std::string err;
  } cases[] = {
      {"no data", Reply::Json(200, {{"data", nullptr}}), "ERROR: failed to verify token: token validation failed: empty response\n"},
      {"no username", Reply::Json(200, {{"data", {{"id", "user-1"}, {"type", "users"}, {"attributes", {{"email", "x"}}}}}}),
       "ERROR: failed to verify token: token validation failed: no username in response\n"},
  };
  const std::string before = ReadFile(file());
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    s->Script("GET", "/api/v2/account/details", {c.reply});
    auto r = d.Run({"auth", "login", "--token"}, s->Token() + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ReadFile(file()), before);
  }
}

TEST_F(Login, DryRunVerifiesButSavesNothing) {
  const std::string before = ReadFile(file());
  auto r = d.Run({"auth", "login", "--token", "--dry-run"}, s->Token() + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "DRY RUN: would save token to profile \"default\" for host " + s->Host() + " (user: standin-user)\n");
  EXPECT_EQ(accountRequests(), 1u);
  EXPECT_EQ(ReadFile(file()), before);
}

TEST_F(Login, WritesTheSelectedProfile) {
  s->WithStore([](standin::Store& st) {
    st.accounts["second-token"] = {{"id", "user-2"},
                                   {"type", "users"},
                                   {"attributes", {{"username", "second-user"}}}};
  });
  ASSERT_EQ(d.Run({"profile", "profiles", "create", "other", "--no-activate", "--hostname", s->Host()}).status, 0);
  d.SetEnv("DRAXL_ORGANIZATION", "env-org");
  const std::string def = ReadFile(file());
  auto r = d.Run({"auth", "login", "--token", "--profile", "other"}, "second-token\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "✓ Successfully logged in to " + s->Host() + " as second-user\n");
  EXPECT_EQ(ReadFile(file()), def);
  EXPECT_EQ(ReadFile(file("other")),
            "name                 = \"other\"\n"
            "default_organization = \"env-org\"\n"
            "hostname             = \"" + s->Host() + "\"\n"
            "token                = \"second-token\"\n");
}

TEST_F(Login, IsTheWayOutOfABrokenCredentialsFile) {
  auto creds = d.Home() / ".vorlent.d" / "credentials.vlrc.json";
  std::filesystem::create_directories(creds.parent_path());
  std::ofstream(creds) << "{\"credentials\": ";
  auto before = d.Run({"api", "/organizations"});
  EXPECT_EQ(before.status, 1);
  EXPECT_TRUE(before.err.starts_with("ERROR: parse " + creds.string() + ": ")) << before.err;

  auto r = d.Run({"auth", "login", "--token"}, s->Token() + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // One warning line naming the file, then the usual success line.
  EXPECT_TRUE(r.err.starts_with("WARNING: ignoring the credentials file: parse " + creds.string() + ": ")) << r.err;
  EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "✓ Successfully logged in to " + s->Host() + " as standin-user\n");
  // The stored token comes first, so the file is no longer read.
  auto after = d.Run({"api", "/organizations/acme"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.err, "");
}

TEST_F(Login, InteractiveNeedsATerminal) {
  const std::string before = ReadFile(file());
  auto r = d.Run({"auth", "login"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: interactive login requires a terminal; use --token to read from stdin\n");
  EXPECT_EQ(accountRequests(), 0u);
  EXPECT_EQ(ReadFile(file()), before);
}

}  // namespace
}  // namespace draxl::testing
