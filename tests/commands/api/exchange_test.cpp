// What the request pipeline shows of the exchange (--include, --verbose), how
// results are shaped (--template, --jq-arg) and the hints after a path the
// service does not know, through the built binary against the stand-in.
#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "draxl_runner.h"
#include "standin_helper.h"
#include "text.h"

namespace draxl::testing {
namespace {

using nlohmann::json;
using standin::Reply;

// A hint line "  METHOD  PATH  ID" in aligned columns.
bool hasHintLine(const std::string& s, const std::string& method, const std::string& path, const std::string& id) {
  // Escapes only braces and dots, the metacharacters that occur in the path templates checked
  // here, so "{workspace_id}" matches literally; the method and the ID go into the pattern
  // unescaped.
  auto quote = [](const std::string& t) { return std::regex_replace(t, std::regex(R"([{}.])"), R"(\$&)"); };
  // The hint must start right after a newline and two spaces and end at a newline, with one or
  // more spaces between columns, so any padding width matches: "\n  GET
  // /workspaces/{workspace_id}  showWorkspace\n" passes, but a hint on the last line with no
  // newline after it does not.
  return std::regex_search(s, std::regex("\n  " + method + " +" + quote(path) + " +" + id + "\n"));
}

// The status lines of the heads --include printed, in order.
std::vector<std::string> statusLines(const std::string& out) {
  std::vector<std::string> lines;
  // Group 2 is the status line, and the (^|\n) prefix admits only lines that begin with "HTTP/",
  // so verbose lines such as "< HTTP/1.1 200 OK" are never counted.
  std::regex re(R"((^|\n)(HTTP/[0-9.]+ [0-9]{3}[^\n]*))");
  // Each match adds its captured status line, in the order it appears in the output.
  for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it) lines.push_back((*it)[2]);
  return lines;
}

// What follows the last head: the rendered body.
std::string afterHeads(const std::string& out) {
  // The body is taken to start after the last blank line. With no blank line at all the whole
  // output is returned, which is what a run without --include prints.
  auto p = out.rfind("\n\n");
  return p == std::string::npos ? out : out.substr(p + 2);
}

// For each pipeline command, the help text on standard error names all four flags, and a
// completion request offers each of them.
TEST(ExchangeFlags, DocumentedAndCompletedOnEveryPipelineCommand) {
  Draxl d;
  for (const std::string cmd : {"api", "get", "create"}) {
    SCOPED_TRACE(cmd);
    auto help = d.Run({cmd, "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    for (const auto* flag : {"--include", "--verbose", "--template", "--jq-arg"})
      EXPECT_TRUE(has(help.err, flag)) << flag << "\n" << help.err;
    // With COMP_LINE set and no arguments, the binary prints completion candidates one per line.
    // The trailing newline in each expected flag makes only whole candidates count.
    d.SetEnv("COMP_LINE", "draxl " + cmd + " --");
    auto offered = d.Run({});
    // Cleared at once so that the next help run in the loop is not taken as a completion request.
    d.UnsetEnv("COMP_LINE");
    EXPECT_EQ(offered.status, 0) << offered.err;
    for (const auto* flag : {"--include\n", "--verbose\n", "--template\n", "--jq-arg\n"})
      EXPECT_TRUE(has(offered.out, flag)) << flag << offered.out;
  }
}

// The three forms reach the same workspace with the flag in different positions. Each must print
// the status line and headers, then a blank line, then the JSON document.
TEST(Include, HeadBeforeTheBodyOnEveryPipelineCommand) {
  auto [s, d] = StandinSetup();
  // Gives an organization to the forms that name none on the command line. The create below posts
  // under this organization.
  d.SetEnv("DRAXL_ORGANIZATION", "acme");
  const std::vector<std::vector<std::string>> forms = {
      {"api", "/workspaces/ws-webprod", "--include", "--json"},
      {"get", "ws-webprod", "--include", "--json"},
      {"get", "workspace", "ws-webprod", "--json", "--include"},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(::testing::PrintToString(f));
    auto r = d.Run(f);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.out.starts_with("HTTP/1.1 200 OK\n")) << r.out;
    // The first blank line ends the head, and the body is everything after its two newlines.
    auto blank = r.out.find("\n\n");
    ASSERT_NE(blank, std::string::npos);
    std::string head = r.out.substr(0, blank);
    EXPECT_TRUE(std::regex_search(head, std::regex(R"(\nX-Request-Id: req-[0-9]+(\n|$))"))) << head;
    // Either capitalisation of the rate-limit header name is accepted.
    EXPECT_TRUE(has(head, "\nX-Ratelimit-Limit: 30") || has(head, "\nX-RateLimit-Limit: 30")) << head;
    EXPECT_TRUE(has(head, "\nContent-Type: application/vnd.api+json")) << head;
    auto doc = json::parse(r.out.substr(blank + 2));
    EXPECT_EQ(doc["data"]["id"], "ws-webprod");
  }

  // create: the head of the 201; with --quiet the head alone.
  auto created = d.Run({"create", "project", "-a", "name=incl-1", "--include", "--json"});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_TRUE(created.out.starts_with("HTTP/1.1 201 Created\n")) << created.out;
  EXPECT_EQ(json::parse(afterHeads(created.out))["data"]["attributes"]["name"], "incl-1");
  // With --quiet the POST's body is dropped, but the head is still printed and closed by its blank
  // line. So the output ends in two newlines and never contains the new name.
  auto quiet = d.Run({"api", "/organizations/acme/projects", "-a", "name=incl-2", "--include", "--quiet"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_TRUE(quiet.out.starts_with("HTTP/1.1 201 Created\n")) << quiet.out;
  EXPECT_TRUE(quiet.out.ends_with("\n\n")) << quiet.out;
  EXPECT_FALSE(has(quiet.out, "incl-2")) << quiet.out;

  // Without the flag nothing but the body.
  auto plain = d.Run({"api", "/workspaces/ws-webprod", "--json"});
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(json::parse(plain.out)["data"]["id"], "ws-webprod");
}

// 250 workspaces at 100 a page take three requests (100, 100 and 50). --include prints each page's
// head in turn, then one merged document holding all 250.
TEST(Include, EveryPageInOrderThenTheMergedDocument) {
  standin::Options o;
  o.benchWorkspaces = 250;
  auto [s, d] = StandinSetup(o);
  auto r = d.Run({"api", "/organizations/bench/workspaces", "--all", "-f", "page[size]=100", "--json", "--include"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Three status lines at the start of a line means three heads, one per page.
  EXPECT_EQ(statusLines(r.out), (std::vector<std::string>{"HTTP/1.1 200 OK", "HTTP/1.1 200 OK", "HTTP/1.1 200 OK"}));
  // The pages' request IDs in the order they were fetched.
  std::regex id(R"(X-Request-Id: req-([0-9]+))");
  std::vector<int> ids;
  // IDs are read in output order. Strictly rising IDs show the heads appear in fetch order, given
  // that the server numbers requests as they arrive.
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), id), end; it != end; ++it) ids.push_back(std::stoi((*it)[1]));
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_LT(ids[0], ids[1]);
  EXPECT_LT(ids[1], ids[2]);
  // afterHeads skips past the last page's head, so only the merged document is parsed.
  EXPECT_EQ(json::parse(afterHeads(r.out))["data"].size(), 250u);
}

// A scripted 404 that carries its own request ID. Its head goes to standard output, the error
// message goes to standard error, and the run exits with 2.
TEST(Include, ErrorResponseHeadOnStandardOutput) {
  auto [s, d] = StandinSetup();
  s->Script("GET", "/api/v2/workspaces/ws-gone",
            {Reply::Error(404, "not found").WithHeader("X-Request-Id", "req-missing")});
  auto r = d.Run({"api", "/workspaces/ws-gone", "--include"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(r.out.starts_with("HTTP/1.1 404 Not Found\n")) << r.out;
  EXPECT_TRUE(has(r.out, "\nX-Request-Id: req-missing\n")) << r.out;
  EXPECT_TRUE(has(r.err, "Resource or path not found")) << r.err;
}

// The first GET gets a 503 with a short Retry-After, and the retry gets the normal 200. --verbose
// writes both exchanges to standard error.
TEST(Verbose, EveryAttemptWithTheTokenMasked) {
  standin::Options o;
  o.token = "tok-Zq81-secret-4711";
  auto [s, d] = StandinSetup(o);
  // Only one reply is scripted, so only the first attempt fails.
  s->Script("GET", "/api/v2/workspaces/ws-webprod", {Reply::Error(503, "unavailable").WithHeader("Retry-After", "0.1")});
  auto r = d.Run({"api", "/workspaces/ws-webprod", "--verbose"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string url = s->BaseURL() + "/api/v2/workspaces/ws-webprod";
  // Two attempts, the retry marked as such.
  EXPECT_EQ(count(r.err, "> GET " + url + " HTTP/1.1\n"), 2u) << r.err;
  EXPECT_EQ(count(r.err, "> Authorization: Bearer ***\n"), 2u) << r.err;
  EXPECT_EQ(count(r.err, "> Retry-Attempt: 1\n"), 1u) << r.err;
  EXPECT_TRUE(has(r.err, "> Accept: */*\n")) << r.err;
  EXPECT_TRUE(has(r.err, "> User-Agent: draxl-cli/")) << r.err;
  // The "\n< " after the 503 status line shows that its headers follow in the same block.
  EXPECT_TRUE(has(r.err, "< HTTP/1.1 503 Service Unavailable\n< ")) << r.err;
  EXPECT_TRUE(has(r.err, "< HTTP/1.1 200 OK\n")) << r.err;
  EXPECT_TRUE(has(r.err, "< Retry-After: 0.1\n")) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(\n< X-Request-Id: req-[0-9]+\n)"))) << r.err;
  // The failed attempt comes first.
  EXPECT_LT(r.err.find("< HTTP/1.1 503"), r.err.find("< HTTP/1.1 200"));
  // Neither stream may contain the token or even a fragment of it, so a partial mask would also
  // fail.
  for (const auto* stream : {&r.out, &r.err}) {
    EXPECT_FALSE(has(*stream, "Zq81")) << *stream;
    EXPECT_FALSE(has(*stream, o.token)) << *stream;
  }
  // The body still goes to standard output, alone.
  EXPECT_FALSE(has(r.out, "> ")) << r.out;
  EXPECT_TRUE(has(r.out, "web-prod")) << r.out;
}

// The API answers 307 with a signed address on another host. The verbose log must show both hops
// with the signed query removed, and the body from the second host reaches standard output.
TEST(Verbose, RedirectsShowEachHopAndSignedAddressesLoseTheirQuery) {
  auto [s, d] = StandinSetup();
  // The text the second host serves at the signed path.
  s->WithStore([](standin::Store& st) { st.texts["log/signed"] = "plan output\n"; });
  // LocalhostURL names the server by a different host than BaseURL, so the redirect crosses hosts.
  // The query holds the signature, which must not be logged.
  std::string signedURL = s->LocalhostURL() + "/_logs/signed?X-Signature=sig-Kw93&expires=1";
  s->Script("GET", "/api/v2/plans/plan-applied/json-output", {Reply::Redirect(307, signedURL)});
  auto r = d.Run({"api", "/plans/plan-applied/json-output", "--verbose"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "plan output\n");
  EXPECT_TRUE(has(r.err, "< HTTP/1.1 307 Temporary Redirect\n")) << r.err;
  // Both the Location header and the second request line are printed without the query.
  EXPECT_TRUE(has(r.err, "< Location: " + s->LocalhostURL() + "/_logs/signed\n")) << r.err;
  EXPECT_TRUE(has(r.err, "> GET " + s->LocalhostURL() + "/_logs/signed HTTP/1.1\n")) << r.err;
  EXPECT_FALSE(has(r.err, "sig-Kw93")) << r.err;
  // The other host gets no credentials, and the block says so.
  auto second = r.err.substr(r.err.find("> GET " + s->LocalhostURL()));
  // The text from the second request line up to the first response line is that request's block.
  // It must carry no Authorization header.
  EXPECT_FALSE(has(second.substr(0, second.find("\n<")), "Authorization")) << second;
}

// A dry run still performs read lookups. Create and get print their exchanges under --verbose, and
// create does so also with --include.
TEST(Verbose, WorksWithDryRunAndIncludeOnEveryPipelineCommand) {
  auto [s, d] = StandinSetup();
  d.SetEnv("DRAXL_ORGANIZATION", "acme");

  // A dry run shows its report, and the name lookup that still goes out.
  auto dry = d.Run({"api", "/workspaces/{workspace}", "-p", "workspace=web-prod", "-X", "PATCH", "-a", "name=x",
                    "--dry-run", "--verbose"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_TRUE(has(dry.err, "DRY RUN: would send PATCH request")) << dry.err;
  // Resolving {workspace} from a name issues a GET on acme's workspace list. The PATCH appears
  // only in the dry-run report, never as a sent request line.
  EXPECT_TRUE(has(dry.err, "> GET " + s->BaseURL() + "/api/v2/organizations/acme/workspaces")) << dry.err;
  EXPECT_FALSE(has(dry.err, "> PATCH " + s->BaseURL() + "/api/v2/workspaces/ws-webprod HTTP/")) << dry.err;
  // Every request the server recorded during the dry run is a GET.
  for (const auto& r : s->Requests()) EXPECT_EQ(r.method, "GET");

  // The request body is part of the exchange; the head also reaches standard output.
  auto created = d.Run({"create", "project", "-a", "name=verbose-1", "--verbose", "--include"});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_TRUE(has(created.err, "> POST " + s->BaseURL() + "/api/v2/organizations/acme/projects HTTP/1.1\n")) << created.err;
  EXPECT_TRUE(has(created.err, "> Content-Type: application/vnd.api+json\n")) << created.err;
  // A lone ">" line separates the request headers from the body, which is logged as the compact
  // JSON that is sent.
  EXPECT_TRUE(has(created.err, "\n>\n> {\"data\":{\"attributes\":{\"name\":\"verbose-1\"},\"type\":\"projects\"}}\n")) << created.err;
  EXPECT_TRUE(has(created.err, "< HTTP/1.1 201 Created\n")) << created.err;
  EXPECT_TRUE(created.out.starts_with("HTTP/1.1 201 Created\n")) << created.out;

  // A list run logs its GET on the organization's projects and still prints valid JSON on standard
  // output.
  auto listed = d.Run({"get", "projects", "--verbose", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(has(listed.err, "> GET " + s->BaseURL() + "/api/v2/organizations/acme/projects HTTP/1.1\n")) << listed.err;
  EXPECT_NO_THROW((void)json::parse(listed.out));
}

// tablerow only collects rows. They are printed aligned after the template's own text, both for
// the api form and the get form.
TEST(Template, RowsAlignedAtTheEnd) {
  auto [s, d] = StandinSetup();
  for (const auto& cmd : std::vector<std::vector<std::string>>{{"api", "/organizations/acme/workspaces"},
                                                                {"get", "workspaces", "-o", "acme"}}) {
    auto args = cmd;
    // The template emits one tablerow per workspace, then the literal "done\n", so the output
    // opens with "done\n" and the table follows.
    args.insert(args.end(), {"--template", "{{range .data}}{{tablerow .id .attributes.name}}{{end}}done\n"});
    auto r = d.Run(args);
    SCOPED_TRACE(::testing::PrintToString(args));
    ASSERT_EQ(r.status, 0) << r.err;
    // The text of the template first, the table it collected after it.
    ASSERT_TRUE(r.out.starts_with("done\n")) << r.out;
    // Skips the five characters of "done\n".
    std::istringstream lines(r.out.substr(5));
    std::string line;
    std::optional<std::size_t> column;
    int rows = 0;
    while (std::getline(lines, line)) {
      ASSERT_TRUE(line.starts_with("ws-")) << line;
      // The second column starts at the first non-space after the first space. In "ws-abc
      // web-prod" that is index 8, and every row must share the first row's value.
      auto second = line.find_first_not_of(' ', line.find(' '));
      if (!column) column = second;
      EXPECT_EQ(second, *column) << r.out;
      ++rows;
    }
    // At least two rows, so the alignment check compares more than one line.
    EXPECT_GE(rows, 2);
    EXPECT_TRUE(has(r.out, "web-prod")) << r.out;
  }
}

// A separate organization holds two workspaces: one with a long name, a timestamp and tags, and
// one whose name contains terminal control sequences.
TEST(Template, FunctionsAndErrors) {
  auto [s, d] = StandinSetup();
  s->WithStore([](standin::Store& st) {
    st.Add("organizations", {{"id", "tmpl"}, {"attributes", {{"name", "tmpl"}}}});
    st.Add("workspaces",
           {{"id", "ws-tmplfunc01"},
            {"attributes", {{"name", "a-very-long-workspace-name"}, {"created-at", "2001-02-03T04:05:06Z"}, {"tags", {"x", "y"}}}}},
           "organizations/tmpl");
    // Service text with a clipboard write and a screen clear in it.
    st.Add("workspaces", {{"id", "ws-tmplfunc02"}, {"attributes", {{"name", "ev\x1b]52;c;ZXZpbA==\x07il\x1b[2J"}}}},
           "organizations/tmpl");
  });
  struct Case {
    std::string name, tmpl, want;
  };
  // truncate 10 keeps seven characters and adds "...", so "a-very-long-workspace-name" becomes
  // "a-very-...". tablerender pads "a" to the width of "ccc" plus two spaces, giving "a    b". The
  // last case expects each control sequence removed along with its payload, so only the letters
  // around them remain.
  const std::vector<Case> cases = {
      {"join and pluck", R"({{join "," (pluck "id" .data)}})", "ws-tmplfunc01"},
      {"join a list", R"({{range .data}}{{.attributes.tags | join "+"}}{{end}})", "x+y"},
      {"truncate", R"({{range .data}}{{truncate 10 .attributes.name}}{{end}})", "a-very-..."},
      {"timeago", R"({{range .data}}{{timeago (index .attributes "created-at")}}{{end}})", " years ago"},
      {"color without colour", R"({{color "red+bold" "alarm"}})", "alarm"},
      {"tablerender in place", R"({{tablerow "a" "b"}}{{tablerow "ccc" "d"}}{{tablerender}}end)", "a    b\nccc  d\nend"},
      {"service text without control sequences", R"({{range .data}}{{.attributes.name}} {{end}})", " evil "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = d.Run({"api", "/organizations/tmpl/workspaces", "--template", c.tmpl});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, c.want)) << r.out;
    // Whatever the template, no ESC or BEL byte may reach standard output.
    for (std::string bad : {"\x1b", "\x07"}) EXPECT_FALSE(has(r.out, bad)) << ::testing::PrintToString(r.out);
  }

  // Colour only when colour is on.
  d.SetEnv("CLICOLOR_FORCE", "1");
  auto coloured = d.Run({"api", "/organizations/tmpl/workspaces", "--template", R"({{color "red" "alarm"}})"});
  ASSERT_EQ(coloured.status, 0) << coloured.err;
  EXPECT_TRUE(has(coloured.out, "\x1b[")) << coloured.out;
  auto off = d.Run({"api", "/organizations/tmpl/workspaces", "--no-color", "--template", R"({{color "red" "alarm"}})"});
  EXPECT_EQ(off.out, "alarm");
  d.UnsetEnv("CLICOLOR_FORCE");

  // Errors name their position; conflicting output flags are refused before anything is sent.
  auto parse = d.Run({"api", "/organizations/tmpl/workspaces", "--template", "{{range .data}}\n  {{nosuch .id}}{{end}}"});
  EXPECT_EQ(parse.status, 1);
  // The unknown function sits on the template's second line, so the parse error cites "output:2"
  // and nothing is printed.
  EXPECT_TRUE(has(parse.err, "template: output:2:")) << parse.err;
  EXPECT_EQ(parse.out, "");
  // This template parses but fails when run, because timeago is given the data list; it also exits
  // with 1.
  auto exec = d.Run({"api", "/organizations/tmpl/workspaces", "--template", "{{timeago .data}}"});
  EXPECT_EQ(exec.status, 1);
  EXPECT_TRUE(has(exec.err, "template: output:1:")) << exec.err;
  // Recorded requests are cleared so the final check proves the conflicting-flag runs sent
  // nothing.
  s->ClearRequests();
  for (const auto& extra : std::vector<std::vector<std::string>>{{"--jq", ".data"}, {"--markdown"}}) {
    auto args = std::vector<std::string>{"api", "/organizations/tmpl/workspaces", "--template", "{{.}}"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = d.Run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "--template cannot be used with")) << r.err;
  }
  EXPECT_TRUE(s->Requests().empty());
}

// Each --jq-arg binds a named string variable for the jq program; misuse is rejected with exit
// status 1.
TEST(JQArg, BindsNamedStrings) {
  auto [s, d] = StandinSetup();
  // Each argument is split at its first "=", so "suffix==1" binds $suffix to "=1", and the
  // selected ID becomes "ws-webprod=1".
  auto r = d.Run({"api", "/organizations/acme/workspaces", "--jq",
                  ".data[] | select(.attributes.name == $name) | .id + $suffix", "--jq-arg", "name=web-prod",
                  "--jq-arg", "suffix==1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ws-webprod=1\n");
  // A value stays a string even when it reads as a number.
  auto n = d.Run({"get", "workspaces", "-o", "acme", "--jq", "$n | type", "--jq-arg", "n=3"});
  ASSERT_EQ(n.status, 0) << n.err;
  EXPECT_EQ(n.out, "string\n");

  // A variable with no binding fails the jq program.
  auto unbound = d.Run({"api", "/organizations/acme/workspaces", "--jq", "$missing"});
  EXPECT_EQ(unbound.status, 1);
  // --jq-arg without --jq is refused, and the message names the flag.
  auto noJQ = d.Run({"api", "/organizations/acme/workspaces", "--jq-arg", "a=b"});
  EXPECT_EQ(noJQ.status, 1);
  EXPECT_TRUE(has(noJQ.err, "--jq-arg")) << noJQ.err;
  // An argument without "=" is rejected.
  auto bad = d.Run({"api", "/organizations/acme/workspaces", "--jq", ".", "--jq-arg", "novalue"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(has(bad.err, "expected key=value")) << bad.err;
}

// The stand-in's hosted document answers 404 and the embedded copy is used,
// as it is without network.
void useEmbeddedDocument(standin::Server& s) {
  // Two 404 replies are queued for the hosted document, so its fetches in one run fail and the
  // embedded copy applies.
  s.Script("GET", "/openapi/stable.json", {Reply::Status(404, "not found\n"), Reply::Status(404, "not found\n")});
}

// The not-found error keeps its full text. It is followed by at most three nearest operations from
// the API description, and --quiet drops the hint.
TEST(PathHint, NearestOperationsAfterTheUnchangedError) {
  auto [s, d] = StandinSetup();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string scripted;  // path answered with 404
    std::vector<std::array<std::string, 3>> want;  // method, path template, operation ID
  };
  const std::vector<Case> cases = {
      {"mistyped collection",
       {"api", "/organizations/acme/workspacs"},
       "/api/v2/organizations/acme/workspacs",
       {{"GET", "/organizations/{organization_name}/workspaces", "listWorkspaces"},
        {"POST", "/organizations/{organization_name}/workspaces", "createWorkspace"}}},
      {"missing segment",
       {"api", "/runs/run-applied/cancel", "-X", "POST"},
       "/api/v2/runs/run-applied/cancel",
       {{"POST", "/runs/{run_id}/actions/cancel", "cancelRun"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The replies are scripted again before every run, because each run can use up the queued
    // ones.
    useEmbeddedDocument(*s);
    // "*" answers the mistyped path with 404 for any method.
    s->Script("*", c.scripted, {Reply::Error(404, "not found")});
    auto r = d.Run(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    auto error = r.err.find("ERROR: Resource or path not found on " + s->Host() +
                            ". Verify the API path and any resource IDs are correct.\n\nIf the path is correct, your "
                            "token may not have permission to access this resource.\n\n");
    ASSERT_NE(error, std::string::npos) << r.err;
    auto hint = r.err.find("Nearest operations in the API description:\n", error);
    ASSERT_NE(hint, std::string::npos) << r.err;
    for (const auto& w : c.want) EXPECT_TRUE(hasHintLine(r.err.substr(hint), w[0], w[1], w[2])) << r.err;
    // Counting "\n  " after the heading limits the hint to three lines.
    EXPECT_LE(count(r.err.substr(hint), "\n  "), 3u) << r.err;
    EXPECT_EQ(r.out, "");

    useEmbeddedDocument(*s);
    s->Script("*", c.scripted, {Reply::Error(404, "not found")});
    auto args = c.args;
    // The same run with --quiet keeps the error and the exit status but prints no hint.
    args.push_back("--quiet");
    auto quiet = d.Run(args);
    EXPECT_EQ(quiet.status, 2);
    EXPECT_FALSE(has(quiet.err, "Nearest operations")) << quiet.err;
  }
}

// With no embedded-document override, the server's hosted document is used. PUT on a workspace
// path gets Method Not Allowed with exit status 1, and a list of the methods the document has for
// that path.
TEST(PathHint, WrongMethodListsTheDocumentsMethods) {
  auto [s, d] = StandinSetup();
  // The stand-in's own hosted document: /workspaces/{workspace_id} has GET and DELETE.
  auto r = d.Run({"api", "/workspaces/ws-webprod", "-X", "PUT", "-a", "name=x"});
  EXPECT_EQ(r.status, 1) << r.err;
  auto error = r.err.find("Request error: Method Not Allowed.");
  ASSERT_NE(error, std::string::npos) << r.err;
  // The concrete path is echoed as given, while the hint lines below show the path template.
  auto hint = r.err.find("\nThe API description lists GET, DELETE for /workspaces/ws-webprod.\n", error);
  ASSERT_NE(hint, std::string::npos) << r.err;
  EXPECT_TRUE(hasHintLine(r.err.substr(hint), "GET", "/workspaces/{workspace_id}", "showWorkspace")) << r.err;
  EXPECT_TRUE(hasHintLine(r.err.substr(hint), "DELETE", "/workspaces/{workspace_id}", "deleteWorkspace")) << r.err;
}

// ws-doesnotexist matches /workspaces/{workspace_id}, so the 404 is a missing resource. The error
// ends with the standard text and no hint.
TEST(PathHint, NothingWhenThePathMatchesAnOperation) {
  auto [s, d] = StandinSetup();
  useEmbeddedDocument(*s);
  auto r = d.Run({"api", "/workspaces/ws-doesnotexist"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(r.err.ends_with("access this resource.\n\n")) << r.err;
  EXPECT_FALSE(has(r.err, "Nearest operations")) << r.err;
}

}  // namespace
}  // namespace draxl::testing
