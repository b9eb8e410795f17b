// The api command through the built binary against the HTTPS stand-in; what
// was or was not sent is read from the stand-in's request log.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "draxl_runner.h"
#include "pkg/execsession/execsession.h"
#include "standin_helper.h"

namespace draxl::testing {
namespace {

using nlohmann::json;
using standin::Reply;

// The organization comes from the environment and the {workspace} placeholder is filled with -p.
// The request count shows web-prod was turned into the id ws-webprod and the runs list was fetched
// once, and the output shows the jq filter ran over a response holding run-applied.
TEST(APICommand, RoadOfOneRequest) {
  auto [s, d] = StandinSetup();
  d.SetEnv("DRAXL_ORGANIZATION", "acme");
  auto r = d.Run({"api", "/workspaces/{workspace}/runs", "-p", "workspace=web-prod", "--jq", ".data[].id"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("run-applied"), std::string::npos) << r.out;
  EXPECT_EQ(s->RequestsTo("/api/v2/workspaces/ws-webprod/runs").size(), 1u);
  EXPECT_EQ(Writes(*s).size(), 0u);
}

TEST(APICommand, ExactlyOneUserAgentOnTheWire) {
  auto [s, d] = StandinSetup();
  struct Case {
    std::vector<std::string> extra;
    std::string want;  // "" for the program's own
  };
  for (const auto& c : std::vector<Case>{{{}, ""},
                                         {{"-H", "User-Agent: mine/1"}, "mine/1"},
                                         {{"-H", "user-agent: lower/2"}, "lower/2"}}) {
    // Requests are cleared first so that only this run's single request is inspected.
    s->ClearRequests();
    std::vector<std::string> args{"api", "/organizations/acme/workspaces"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = d.Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto reqs = s->Requests();
    ASSERT_EQ(reqs.size(), 1u);
    std::vector<std::string> agents;
    for (auto [k, v] : reqs[0].headers) {
      // Header names are lowered before they are compared, so a name given in another case cannot
      // hide a duplicate. Exactly one User-Agent must go out, and a given one replaces the
      // program's own.
      for (auto& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (k == "user-agent") agents.push_back(v);
    }
    // On failure the message shows the header given, or nothing for the default case.
    ASSERT_EQ(agents.size(), 1u) << (c.extra.empty() ? "" : c.extra[1]);
    if (c.want.empty())
      EXPECT_EQ(agents[0].rfind("draxl-cli/", 0), 0u) << agents[0];
    else
      EXPECT_EQ(agents[0], c.want);
  }
}

// With 2100 workspaces at 100 per page, --all stops at 2000 records after 20 requests, not 21. The
// merged document then reads as one page holding every record: size 2000, page 1 of 1, with no
// previous page or next link.
TEST(APICommand, AllMergesToTheCap) {
  standin::Options o;
  o.benchWorkspaces = 2100;
  auto [s, d] = StandinSetup(o);
  auto r = d.Run({"api", "/organizations/bench/workspaces", "--all", "-f", "page[size]=100", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s->RequestsTo("/api/v2/organizations/bench/workspaces").size(), 20u);
  auto doc = json::parse(r.out);
  EXPECT_EQ(doc["data"].size(), 2000u);
  EXPECT_EQ(doc["meta"]["pagination"]["total-count"], 2000);
  EXPECT_EQ(doc["meta"]["pagination"]["page-size"], 2000);
  EXPECT_EQ(doc["meta"]["pagination"]["current-page"], 1);
  EXPECT_EQ(doc["meta"]["pagination"]["total-pages"], 1);
  EXPECT_TRUE(doc["meta"]["pagination"]["prev-page"].is_null());
  EXPECT_TRUE(doc["links"]["next"].is_null());
  // One connection for every page.
  std::set<int> ports;
  // One distinct client port across all requests means the 20 pages shared a single connection.
  for (const auto& q : s->Requests()) ports.insert(q.remotePort);
  EXPECT_EQ(ports.size(), 1u);
}

// The jq filter counts the merged records, which is 2000 in every case, so only standard error
// tells the cases apart.
TEST(APICommand, AllWarnsWhenTheCapLeavesRecords) {
  struct Case {
    int workspaces;
    std::vector<std::string> extra;
    std::string warning;  // "" for none
  } cases[] = {
      {2100, {}, "WARNING: --all stopped at its limit of 2000 records: fetched 2000 of the 2100 records the service "
                 "reported\n"},
      // The warning is unessential: --quiet silences it, the result stays.
      {2100, {"--quiet"}, ""},
      // Exactly the cap: nothing was left behind.
      {2000, {}, ""},
  };
  for (const auto& c : cases) {
    // The trace names the extra flags and the workspace count, since the cases share the same
    // arguments otherwise.
    SCOPED_TRACE(::testing::PrintToString(c.extra) + " over " + std::to_string(c.workspaces));
    standin::Options o;
    o.benchWorkspaces = c.workspaces;
    auto [s, d] = StandinSetup(o);
    std::vector<std::string> args{"api", "/organizations/bench/workspaces", "--all", "-f", "page[size]=100",
                                  "--jq", ".data | length"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = d.Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2000\n");
    EXPECT_EQ(r.err, c.warning);
  }
}

// Each refused value fails with status 1 and names its placeholder. Control characters and invalid
// bytes appear escaped in the message, and ".." is refused as a segment.
TEST(APICommand, PathParamValuesRefusedByTheGuardNameTheirPlaceholder) {
  auto [s, d] = StandinSetup();
  struct Case {
    std::string path, param, err;
  } cases[] = {
      {"/workspaces/{workspace}/runs", "workspace=ws-ab\tcd",
       "ERROR: invalid value for path param {workspace}: invalid input \"ws-ab\\tcd\": contains a control character\n"},
      {"/organizations/{organization}/projects", "organization=ac\nme",
       "ERROR: invalid value for path param {organization}: invalid input \"ac\\nme\": contains a control "
       "character\n"},
      {"/runs/{run_id}", "run_id=run-\xff",
       "ERROR: invalid value for path param {run_id}: invalid input \"run-\\xff\": contains invalid UTF-8\n"},
      {"/things/{x}", "x=..", "ERROR: invalid value for path param {x}: \"..\" is not a valid path segment\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param);
    auto r = d.Run({"api", c.path, "-p", c.param});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // This is checked after all cases: no refused value produced any request.
  EXPECT_TRUE(s->Requests().empty());
}

TEST(APICommand, InputBodyIsSentAsGiven) {
  auto [s, d] = StandinSetup();
  TempDir tmp;
  // The explicit length 6 keeps the embedded NUL byte, where a C-string constructor would stop.
  // The file is written in binary so -i has exact bytes to send.
  const std::string archive = std::string("PK\x03\x04\0\x01", 6) + " not json";
  std::ofstream(tmp.path() / "upload.zip", std::ios::binary) << archive;
  // The reply is plain text, so the command's output is that body copied as it is.
  Reply accepted = Reply::Status(200, "stored\n");
  accepted.contentType = "text/plain";
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string stdinText, body, contentType;
  } cases[] = {
      {"broken JSON text", {"/organizations/acme/things", "-i", "{not json"}, "", "{not json", "application/vnd.api+json"},
      {"a form from standard input", {"/organizations/acme/things", "-i", "-", "-H", "Content-Type: application/x-www-form-urlencoded"},
       "a=1&b=2", "a=1&b=2", "application/x-www-form-urlencoded"},
      {"an archive to a full URL",
       {s->BaseURL() + "/uploads/cv-1", "-X", "PUT", "-i", (tmp.path() / "upload.zip").string(), "-H",
        "Content-Type: application/octet-stream"},
       "", archive, "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = c.args[0].starts_with("/") ? "/api/v2" + c.args[0] : "/uploads/cv-1";
    s->Script("*", path, {accepted});
    s->ClearRequests();
    std::vector<std::string> args{"api"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = d.Run(args, c.stdinText);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "stored\n");
    auto sent = s->RequestsTo(path);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, c.body);
    // Without -H the JSON:API content type is sent, even for a body that is not JSON. A given
    // Content-Type is sent as it stands.
    EXPECT_EQ(sent[0].Header("Content-Type"), c.contentType);

    // The dry run shows the body unchanged and sends nothing.
    s->ClearRequests();
    // The same arguments plus --dry-run, with standard input given again for the case that reads
    // the body from it.
    args.push_back("--dry-run");
    auto dry = d.Run(args, c.stdinText);
    EXPECT_EQ(dry.status, 0) << dry.err;
    // The dry-run description on standard error ends with a blank line, the body exactly as given,
    // and a newline.
    EXPECT_TRUE(dry.err.ends_with("\n\n" + c.body + "\n")) << dry.err;
    EXPECT_TRUE(s->Requests().empty());
  }
}

// All attributes go in one request. A value becomes a JSON number only when it prints back as
// exactly the text given: 5, -2, 2.5 and 0.001 stay numbers, while 1.10, 007, 1e3, +5, 1.0 and a
// 20-digit integer stay strings. true and null keep their JSON meaning, and a JSON array goes as
// written, its big integer included.
TEST(APICommand, AttributeValuesArriveAsTyped) {
  auto [s, d] = StandinSetup();
  d.SetEnv("DRAXL_ORGANIZATION", "acme");
  // Attribute, and how it appears in the body: a number only when its JSON
  // form is exactly the text given.
  const std::pair<std::string, std::string> cases[] = {
      {"n=5", "\"n\":5"},
      {"neg=-2", "\"neg\":-2"},
      {"half=2.5", "\"half\":2.5"},
      {"small=0.001", "\"small\":0.001"},
      {"engine-version=1.10", "\"engine-version\":\"1.10\""},
      {"description=007", "\"description\":\"007\""},
      {"id=1e3", "\"id\":\"1e3\""},
      {"big=12345678901234567890", "\"big\":\"12345678901234567890\""},
      {"plus=+5", "\"plus\":\"+5\""},
      {"one=1.0", "\"one\":\"1.0\""},
      {"on=true", "\"on\":true"},
      {"none=null", "\"none\":null"},
      {"tags=[\"a\",12345678901234567890]", "\"tags\":[\"a\",12345678901234567890]"},
  };
  std::vector<std::string> args{"api", "/organizations/acme/projects", "-a", "name=typed"};
  // Each case adds its own -a flag after name=typed.
  for (const auto& [attr, want] : cases) args.insert(args.end(), {"-a", attr});
  auto r = d.Run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  auto sent = s->RequestsTo("/api/v2/organizations/acme/projects");
  ASSERT_EQ(sent.size(), 1u);
  // Searching for substrings checks every attribute whatever order the keys are in.
  for (const auto& [attr, want] : cases) EXPECT_NE(sent[0].body.find(want), std::string::npos) << attr << "\n" << sent[0].body;

  // The create shortcut builds its body the same way.
  auto c = d.Run({"create", "project", "-a", "name=typed-too", "-a", "description=007", "-a", "version=1.10"});
  EXPECT_EQ(c.status, 0) << c.err;
  // Both runs hit the same endpoint, so sent[1] is the body built by create.
  sent = s->RequestsTo("/api/v2/organizations/acme/projects");
  ASSERT_EQ(sent.size(), 2u);
  for (const char* want : {"\"description\":\"007\"", "\"version\":\"1.10\""})
    EXPECT_NE(sent[1].body.find(want), std::string::npos) << sent[1].body;
}

// --jq must filter any JSON response: OpenAPI documents, schema output and profile values, not
// only JSON:API replies. A response that is not JSON is an error with status 1 and no output.
TEST(APICommand, JQAppliesToEveryJSONOutput) {
  auto [s, d] = StandinSetup();
  d.SetEnv("DRAXL_ORGANIZATION", "acme");
  Reply plain = Reply::Status(200, "just text\n");
  plain.contentType = "text/plain";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, errPart;
  } cases[] = {
      // JSON that is no JSON:API document.
      {{"api", s->BaseURL() + "/openapi/stable.json", "--jq", ".info.title"}, 0, "Vorlent API (stand-in)\n", ""},
      {{"api", s->BaseURL() + "/openapi/stable.json", "--json", "--jq", ".openapi"}, 0, "3.0.1\n", ""},
      {{"api", "schema", "get", "showWorkspace", "--jq", ".paths | keys[]"}, 0, "/workspaces/{workspace_id}\n", ""},
      {{"profile", "get", "default_organization", "--jq", "ascii_upcase"}, 0, "ACME\n", ""},
      // Where the filter cannot apply: an error, never the unfiltered body.
      {{"api", "/plain", "--jq", "."}, 1, "", "ERROR: cannot apply --jq: the response is not JSON (content type \"text/plain\")\n"},
      // Without a filter the body is copied as it is.
      {{"api", "/plain"}, 0, "just text\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The plain-text reply is scripted before each case, so whichever case asks for /plain finds
    // it.
    s->Script("GET", "/api/v2/plain", {plain});
    auto r = d.Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    // Standard error is checked only where a case expects an error message.
    if (!c.errPart.empty()) {
      EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
    }
  }
}

TEST(APICommand, DryRunSendsNoMutatingRequest) {
  auto [s, d] = StandinSetup();
  // Each mutating form must print a dry-run line and send nothing: an explicit POST, a POST
  // implied by -a or -i, PATCH, a lowercase put, --all with an attribute, and DELETE.
  const std::vector<std::vector<std::string>> forms = {
      {"api", "/organizations/acme/projects", "-X", "POST"},
      {"api", "/organizations/acme/projects", "-a", "name=p1"},
      {"api", "/organizations/acme/projects", "-i", R"({"data":{"type":"projects","attributes":{"name":"p2"}}})"},
      {"api", "/workspaces/ws-webprod", "-X", "PATCH", "-a", "auto-apply=true"},
      {"api", "/workspaces/ws-webprod", "-X", "put"},
      {"api", "/organizations/acme/projects", "-a", "name=p3", "--all"},
      {"api", "/workspaces/ws-webprod", "-X", "DELETE"},
  };
  // A live session that grants everything, so the DELETE reaches the dry run.
  execsession::Store store{(d.ConfigDir() / "exec").string()};
  // The session grants all, and its token is passed through DRAXL_EXEC_SESSION. Without it the
  // DELETE would be refused before reaching the dry run.
  auto h = store.Create({{"all"}}, 1);
  ASSERT_TRUE(h);
  d.SetEnv("DRAXL_EXEC_SESSION", h->Token());
  for (const auto& f : forms) {
    auto args = f;
    args.push_back("--dry-run");
    auto r = d.Run(args);
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("DRY RUN: would send "), std::string::npos) << r.err;
  }
  EXPECT_EQ(Writes(*s).size(), 0u);

  // --dry-run does not hold back a GET: exactly one request reaches the workspace.
  auto get = d.Run({"api", "/workspaces/ws-webprod", "--dry-run"});
  EXPECT_EQ(get.status, 0);
  EXPECT_EQ(s->RequestsTo("/api/v2/workspaces/ws-webprod").size(), 1u);
}

// Without a terminal, a DELETE needs a matching exec session. The refusal names the harness
// command that would grant one.
TEST(APICommand, DeleteGate) {
  auto [s, d] = StandinSetup();
  auto deletes = [&] {
    int n = 0;
    for (const auto& r : s->Requests()) n += r.method == "DELETE";
    return n;
  };

  auto refused = d.Run({"api", "/workspaces/ws-webstaging", "-X", "DELETE"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("refusing to DELETE /workspaces/ws-webstaging in non-interactive mode"), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("draxl harness exec --allow-delete=workspaces -- <command>"), std::string::npos);

  // A session of another configuration directory, a session whose file is
  // gone, and one that grants another class authorise nothing.
  TempDir other;
  execsession::Store otherStore{(other.path() / "exec").string()};
  auto foreign = otherStore.Create({{"all"}}, 1);
  ASSERT_TRUE(foreign);
  execsession::Store store{(d.ConfigDir() / "exec").string()};
  auto runsOnly = store.Create({{"runs"}}, 1);
  ASSERT_TRUE(runsOnly);
  auto closed = store.Create({{"all"}}, 1);
  ASSERT_TRUE(closed);
  std::string closedToken = closed->Token();
  ASSERT_TRUE(closed->Close());
  // Each of the three tokens must leave the DELETE refused with status 1.
  for (const auto& tok : {foreign->Token(), closedToken, runsOnly->Token()}) {
    d.SetEnv("DRAXL_EXEC_SESSION", tok);
    auto r = d.Run({"api", "/workspaces/ws-webstaging", "-X", "DELETE"});
    EXPECT_EQ(r.status, 1) << r.err;
  }
  // Dot segments are refused even under a grant.
  auto all = store.Create({{"all"}}, 1);
  ASSERT_TRUE(all);
  d.SetEnv("DRAXL_EXEC_SESSION", all->Token());
  // The ".." path is refused even though the session set here grants all.
  auto dots = d.Run({"api", "/projects/prj-web/workspaces/..", "-X", "DELETE"});
  EXPECT_EQ(dots.status, 1);
  EXPECT_EQ(deletes(), 0);

  // --quiet does not silence the warning that the session authorized the delete.
  auto ok = d.Run({"api", "/workspaces/ws-webstaging", "-X", "DELETE", "--quiet"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.err.find("WARNING: deleting /api/v2/workspaces/ws-webstaging (authorized by exec session)"),
            std::string::npos)
      << ok.err;
  ASSERT_EQ(deletes(), 1);
  // The last request to that workspace is the DELETE itself.
  EXPECT_EQ(s->RequestsTo("/api/v2/workspaces/ws-webstaging").back().method, "DELETE");
}

// Each failure kind gets its own status: 2 for a missing workspace, 3 for a wrong token, 4 when
// nothing listens at the host, and 5 when the service stays unavailable.
TEST(APICommand, ExitStatuses) {
  auto [s, d] = StandinSetup();
  EXPECT_EQ(d.Run({"api", "/workspaces/ws-nope"}).status, 2);

  Draxl wrongToken;
  UseStandin(wrongToken, *s);
  wrongToken.SetEnv("DRAXL_TOKEN", "wrong");
  EXPECT_EQ(wrongToken.Run({"api", "/workspaces/ws-webprod"}).status, 3);

  Draxl refused;
  UseStandin(refused, *s);
  refused.SetEnv("DRAXL_HOSTNAME", "127.0.0.1:1");
  EXPECT_EQ(refused.Run({"api", "/workspaces/ws-webprod"}).status, 4);

  // Ten 503 replies, each asking for no wait, are more than the retries use up. The request ends
  // unavailable without delay.
  std::vector<standin::Reply> unavailable(10, standin::Reply::Status(503).WithHeader("Retry-After", "0"));
  s->Script("GET", "/api/v2/workspaces/ws-webprod", unavailable);
  EXPECT_EQ(d.Run({"api", "/workspaces/ws-webprod"}).status, 5);
}

}  // namespace
}  // namespace draxl::testing
