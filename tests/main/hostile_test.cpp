// The binary against what an adversary controls: files in the working and
// the configuration directory, the service's answers, interrupts while it
// waits, planted symbolic links and a standard output closed by its reader.
// Each table holds the inputs that showed one fault. None may crash the
// binary or make a sanitizer report an error.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "draxl_runner.h"
#include "pkg/execsession/execsession.h"
#include "standin_helper.h"
#include "text.h"

namespace draxl::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using standin::Reply;

// Builds a configuration text holding a cloud block. With orgExpr empty the organization is the
// quoted org; otherwise orgExpr is inserted unquoted, so a test can plant an expression such as a
// long && chain. For example, cloudBlock("acme", "web-prod") yields organization = "acme" and a
// workspaces block naming "web-prod".
std::string cloudBlock(const std::string& org, const std::string& ws, const std::string& orgExpr = "") {
  return "vorlent {\n  cloud {\n    organization = " + (orgExpr.empty() ? "\"" + org + "\"" : orgExpr) +
         "\n    workspaces {\n      name = \"" + ws + "\"\n    }\n  }\n}\n";
}

// No hang, crash or sanitizer report.
void expectSound(const RunResult& r) {
  // A run that outlasted its time limit counts as a hang.
  EXPECT_FALSE(r.timed_out);
  // The runner reports a process ended by a signal as 128 plus the signal number. For example,
  // SIGSEGV (11) shows as 139, so none of these four may appear.
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGKILL}) EXPECT_NE(r.status, 128 + sig) << r.err;
  // These are the markers that AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer
  // print on standard error.
  for (const char* s : {"AddressSanitizer", "LeakSanitizer", "runtime error:"}) EXPECT_FALSE(has(r.err, s)) << r.err;
}

// A profile file whose token and hostname the test chooses, made active.
void writeProfile(const Draxl& d, const std::string& body) {
  // The active profile file names "default", so the profile written next is the one the binary
  // reads.
  WriteFile(d.ConfigDir() / "active_profile.kdn", "name = \"default\"\n");
  // Right after writing, the file is made readable and writable only by its owner.
  WriteFile(d.ConfigDir() / "profiles" / "default.kdn", body);
  ::chmod((d.ConfigDir() / "profiles" / "default.kdn").c_str(), 0600);
}

// Each import case stands alone, but the first two cases rely on b.vl. Although a.vl cannot be
// read, b.vl must still supply organization acme and workspace web-prod.
TEST(Hostile, DeepFilesAreRefusedOrSkipped) {
  // StandinSetup returns the server handle s and a runner d already pointed at it.
  auto [s, d] = StandinSetup();
  TempDir work;
  d.SetCwd(work.path());
  // A cloud block too deep to read is skipped like an unreadable file; the
  // next file names the workspace.
  WriteFile(work.path() / "a.vl", cloudBlock("", "web-prod", "true" + repeat(" && true", 10000)));
  // This file lets the {workspace} placeholder in the api case resolve to ws-webprod and lets run
  // status find web-prod.
  WriteFile(work.path() / "b.vl", cloudBlock("acme", "web-prod"));
  WriteFile(work.path() / "ok.vlvars", "region = \"eu\"\n");
  // A chain of 10000 attribute accesses in one expression, which must fail with "Nesting too
  // deep".
  WriteFile(work.path() / "chain.vlvars", "x = a" + repeat(".b", 10000) + "\n");
  // An object holding arrays nested 40000 deep. This must fail with the JSON depth message, not by
  // exhausting the stack.
  WriteFile(work.path() / "deep.json", "{\"x\": " + repeat("[", 40000) + repeat("]", 40000) + "}");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string want;  // on standard output for status 0, else on standard error
  } cases[] = {
      {{"api", "/workspaces/{workspace}", "--jq", ".data.id"}, 0, "ws-webprod\n"},
      {{"run", "status", "web-prod"}, 0, "Run succeeded"},
      {{"variable", "import", "ok.vlvars", "--overwrite"}, 0, ""},
      {{"variable", "import", "chain.vlvars"}, 1, "Nesting too deep"},
      {{"variable", "import", "deep.json", "--organization", "acme", "--workspace", "web-prod"}, 1,
       "exceeded maximum nesting depth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = d.Run(c.args);
    expectSound(r);
    EXPECT_EQ(r.status, c.status) << r.err;
    // A successful case is checked on standard output and a failing one on standard error, as the
    // field comment says.
    EXPECT_TRUE(has(c.status == 0 ? r.out : r.err, c.want)) << r.out << r.err;
  }
}

// JSON nested beyond what anything recurses over: a page of the service,
// a request body file and an attribute value.
TEST(Hostile, DeepJSONIsNotRecursedInto) {
  auto [s, d] = StandinSetup();
  TempDir work;
  d.SetCwd(work.path());
  // 40000 opening brackets followed by as many closing ones form a single array nested 40000 deep.
  const std::string deep = repeat("[", 40000) + repeat("]", 40000);
  WriteFile(work.path() / "deep.json", "{\"data\": " + deep + "}");
  // The page also carries a next link, so --all would go on to page 2 if this page were accepted.
  // The case expects status 1 instead.
  Reply page = Reply::Status(200, "{\"data\": [" + deep + "], \"links\": {\"next\": \"/api/v2/organizations/acme/projects?page=2\"}}");
  // Set to the JSON:API media type so that the body is handled as a service response.
  page.contentType = "application/vnd.api+json";
  struct Case {
    std::vector<std::string> args;
    int status;
    // Only the --all case talks to the server. The other two use --dry-run, so the deep input must
    // be parsed without a request and still end with status 0.
    bool scripted = false;
  } cases[] = {
      {{"api", "/organizations/acme/projects", "--all"}, 1, true},
      {{"api", "/organizations/acme/projects", "--input", "deep.json", "--dry-run"}, 0},
      {{"api", "/organizations/acme/projects", "-a", "x=" + repeat("[", 60000) + repeat("]", 60000), "--dry-run"}, 0},
  };
  for (const auto& c : cases) {
    // The third argument tells the cases apart: --all, --input or -a.
    SCOPED_TRACE(c.args[2]);
    if (c.scripted) s->Script("GET", "/api/v2/organizations/acme/projects", {page});
    auto r = d.Run(c.args);
    expectSound(r);
    // Standard error is cut to 300 characters because the message may echo the huge input.
    EXPECT_EQ(r.status, c.status) << r.err.substr(0, 300);
  }
}

// Each case puts one unreadable value into default_organization. Running any api command must read
// the profile, fail with status 1 and name the reason.
TEST(Hostile, ProfileFilesThatCannotBeRead) {
  struct Case {
    std::string name, value, want;
  } cases[] = {
      {"operator chain", "true" + repeat(" && true", 10000), "Nesting too deep"},
      {"comparison chain", "\"a\"" + repeat(" == \"a\"", 10000), "Nesting too deep"},
      {"directives", "\"" + repeat("%{if true}", 10000) + repeat("%{endif}", 10000) + "\"", "Nesting too deep"},
      {"infinity", "1/0", "Unsuitable value: a string is required, but the number is infinite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new runner, and writeProfile writes into that runner's ConfigDir.
    Draxl d;
    d.SetEnv("DRAXL_TOKEN", "t0ken");
    // The name line matches the "default" profile that the active profile file selects.
    writeProfile(d, "name = \"default\"\ndefault_organization = " + c.value + "\n");
    auto r = d.Run({"api", "/organizations"});
    expectSound(r);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, c.want)) << r.err.substr(0, 300);
  }
}

// The process's own signals, as a shell or the terminal sends them.
TEST(Hostile, InterruptsEndWorkThatWaitsOrComputes) {
  struct Case {
    std::string name;
    std::string jq;  // a jq expression over the profile list
    int sig;
  } cases[] = {
      {"endless results", "repeat(1)", SIGINT},
      {"one long result", "reduce range(1e10) as $i (0; . + 1)", SIGINT},
      {"endless results, terminated", "repeat(1)", SIGTERM},
      {"one long result, terminated", "last(range(1e10))", SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Draxl d;
    // Start returns the running process without waiting for it. The jq expression runs over the
    // output of the profile list.
    auto p = d.Start({"profile", "profiles", "list", "--jq", c.jq});
    // repeat(1) prints "1" lines forever, so the first one proves the filter is running. The
    // reduce over 1e10 steps and last(range(1e10)) print nothing until they end, so a fixed 1.5 s
    // pause lets them get into their work.
    if (c.jq == "repeat(1)") ASSERT_TRUE(p->WaitOutput("1\n"));
    else std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    p->Signal(c.sig);
    // The wait is bounded at 20 s. If the process outlasts it, the run is marked timed out and
    // expectSound fails.
    auto r = p->Wait(std::chrono::seconds(20));
    expectSound(r);
    // Both SIGINT and SIGTERM expect 130 here, which is the command's own cancellation status. It
    // is not 128 plus the signal, which would give 143 for SIGTERM.
    EXPECT_EQ(r.status, 130);
    // Ended by the command itself, not by the last resort.
    EXPECT_TRUE(has(r.err, "Operation canceled")) << r.err;
  }
}

// FIFOs are refused as files (tests/main/local_files_test.cpp); standard
// input stays a stream that may wait.
TEST(Hostile, InterruptsEndReadsOfStandardInput) {
  // Standard input at a terminal, read as a request body.
  Draxl d;
  // A token is set so that a missing token is not what ends the command.
  d.SetEnv("DRAXL_TOKEN", "t0ken");
  // "--input -" reads the request body from standard input, here a terminal that nobody types
  // into, so the read waits.
  auto pty = d.StartPty({"api", "/organizations/acme/projects", "--input", "-"});
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  pty->Interrupt();
  // On this handle Wait returns the exit status itself. 130 means the read was cancelled.
  EXPECT_EQ(pty->Wait(std::chrono::seconds(20)), 130);
  // The terminal output mixes standard output and standard error, so the cancellation message is
  // looked for there.
  EXPECT_TRUE(has(pty->Output(), "Operation canceled")) << pty->Output();
}

// A write that does not look at the cancellation (standard output a full
// pipe nobody reads) still ends shortly after the signal.
TEST(Hostile, SignalsEndTheProgramAsALastResort) {
  struct Case {
    int sig, status;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig);
    TempDir work;
    fs::path fifo = work.path() / "out";
    fs::path pidFile = work.path() / "pid";
    // The named pipe becomes the binary's standard output through the shell redirection.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open and never read, so the pipe fills and the write blocks.
    int r = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The read end is opened non-blocking so that open does not wait for a writer. Close-on-exec
    // keeps it out of the shell and the binary.
    ASSERT_GE(r, 0);
    Draxl d;
    // The shell starts the binary in the background with output into the pipe and writes its pid
    // ($!) to a file. It then waits, so the shell's exit status is the binary's.
    std::string script = "'" + Draxl::BinaryPath() + "' profile profiles list --jq 'repeat(1)' > '" + fifo.string() +
                         "' & echo $! > '" + pidFile.string() + "'; wait $!";
    RunResult res;
    // RunProgram blocks until the shell ends, so it runs on its own thread while this thread finds
    // the pid and signals it. It is bounded at 60 s.
    std::thread runner([&] { res = RunProgram({"/bin/sh", "-c", script}, d.Env(), "", std::chrono::seconds(60)); });
    pid_t pid = 0;
    // Polls the pid file up to 400 times at 50 ms, so up to 20 s. A missing or empty file leaves
    // pid at 0 and the loop keeps going.
    for (int i = 0; i < 400 && pid <= 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ifstream(pidFile) >> pid;
    }
    ASSERT_GT(pid, 0);
    // Long enough for the pipe to fill.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Timing starts at the kill, so took measures from the signal to the end of the shell.
    auto start = std::chrono::steady_clock::now();
    ::kill(pid, c.sig);
    runner.join();
    auto took = std::chrono::steady_clock::now() - start;
    ::close(r);
    // The read end stayed open until after the run, so the binary blocked on a full pipe rather
    // than seeing one closed by its reader.
    EXPECT_FALSE(res.timed_out);
    EXPECT_EQ(res.status, c.status) << res.err;
    EXPECT_LT(took, std::chrono::seconds(10));
  }
}

TEST(Hostile, DotNamesAreRefusedBeforeAnyRequest) {
  auto [s, d] = StandinSetup();
  d.SetEnv("DRAXL_ORGANIZATION", "acme");
  // Should ".." ever reach the service, its answer would be the organization.
  s->Handle("*", "/api/v2/organizations/acme/?", [](const standin::RecordedRequest&, standin::Store&) {
    return std::optional<Reply>(Reply::Json(200, {{"data", {{"id", "org-acme-id"}, {"type", "organizations"}}}}));
  });
  // Creates an exec session in the configuration directory; its token is passed through
  // DRAXL_EXEC_SESSION below.
  execsession::Store store{(d.ConfigDir() / "exec").string()};
  auto h = store.Create({{"workspaces"}}, 1);
  ASSERT_TRUE(h);
  d.SetEnv("DRAXL_EXEC_SESSION", h->Token());
  TempDir work;
  // Names ".." as the workspace for the inWork cases, which give no workspace on the command line.
  WriteFile(work.path() / "main.vl", cloudBlock("acme", ".."));
  struct Case {
    std::vector<std::string> args;
    // When set, the case runs from the work directory, so the workspace comes from main.vl.
    bool inWork = false;
  } cases[] = {
      {{"api", "/workspaces/{workspace}", "-p", "workspace=.."}},
      {{"api", "/workspaces/{workspace}", "-p", "workspace=."}},
      {{"api", "/workspaces/{workspace}", "-X", "DELETE", "-p", "workspace=.."}},
      {{"api", "/workspaces/{workspace}/vars", "-p", "workspace=.."}},
      {{"variable", "import", "-e", "PATH", "--workspace", ".."}},
      {{"run", "status", ".."}},
      {{"run", "status", "."}},
      {{"run", "start", ".."}},
      {{"api", "/workspaces/{workspace}", "-X", "DELETE"}, true},
      {{"variable", "import", "-e", "PATH"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Requests are cleared first so that the checks below see only this case's traffic.
    s->ClearRequests();
    // Cases without inWork run from the test process's own working directory.
    d.SetCwd(c.inWork ? work.path() : fs::current_path());
    auto r = d.Run(c.args);
    expectSound(r);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "is not a valid path segment")) << r.err;
    // Some requests may still reach the server, but none may be a DELETE. No path may end in "/"
    // or hold "/.", which is what "/api/v2/workspaces/.." or an empty segment would produce.
    for (const auto& q : s->Requests()) {
      EXPECT_NE(q.method, "DELETE") << q.path;
      EXPECT_FALSE(q.path.ends_with("/") || has(q.path, "/.")) << q.path;
    }
  }
}

TEST(Hostile, ServiceTextReachesTheTerminalWithoutControlSequences) {
  auto [s, d] = StandinSetup();
  d.SetEnv("DRAXL_ORGANIZATION", "acme");
  // A clipboard write, a screen clear, a C1 control sequence and a bell.
  const std::string evil = "ev\x1b]52;c;ZXZpbA==\x07il\x1b[2J\xc2\x9b" "31mx\x07";
  // The account details carry the crafted text as the username.
  json account = {{"data",
                   {{"id", "user-1"},
                    {"type", "users"},
                    {"attributes", {{"username", evil}}},
                    {"relationships", {{"authenticated-resource", {{"data", {{"id", "user-1"}, {"type", "users"}}}}}}}}}};
  // One workspace whose name and description both carry the crafted text.
  json list = {{"data", json::array({{{"id", "ws-evil"},
                                      {"type", "workspaces"},
                                      {"attributes", {{"name", evil}, {"description", evil}}}}})}};
  // A JSON:API error whose title and detail carry the crafted text, returned with status 422 by
  // two of the cases.
  json error = {{"errors", json::array({{{"status", "422"}, {"title", evil}, {"detail", evil}}})}};
  struct Case {
    std::vector<std::string> args;
    std::string path;
    Reply reply;
    // Only the login case reads standard input, where it takes the token.
    std::string stdinData = "";
  } cases[] = {
      {{"auth", "status"}, "/api/v2/account/details", Reply::Json(200, account)},
      {{"auth", "status", "--markdown"}, "/api/v2/account/details", Reply::Json(200, account)},
      {{"auth", "login", "--token"}, "/api/v2/account/details", Reply::Json(200, account), "new-token\n"},
      {{"get", "workspaces"}, "/api/v2/organizations/acme/workspaces", Reply::Json(200, list)},
      {{"get", "workspaces", "--markdown"}, "/api/v2/organizations/acme/workspaces", Reply::Json(200, list)},
      {{"get", "ws-evil"}, "/api/v2/workspaces/ws-evil", Reply::Json(200, {{"data", list["data"][0]}})},
      {{"get", "ws-evil", "--markdown"}, "/api/v2/workspaces/ws-evil", Reply::Json(200, {{"data", list["data"][0]}})},
      {{"api", "/organizations/acme/projects", "-a", "name=p"}, "/api/v2/organizations/acme/projects",
       Reply::Json(422, error)},
      {{"get", "workspaces"}, "/api/v2/organizations/acme/workspaces", Reply::Json(422, error)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The reply is scripted for any method on the case's path, since the project case sends a
    // POST.
    s->Script("*", c.path, {c.reply});
    auto r = d.Run(c.args, c.stdinData);
    expectSound(r);
    // The streams are joined because the 422 cases report on standard error and the others on
    // standard output.
    std::string all = r.out + r.err;
    EXPECT_TRUE(has(all, "evil")) << all;
    // The escape byte, the bell and the two-byte C1 character may not appear in either stream.
    for (std::string bad : {"\x1b", "\x07", "\xc2\x9b"}) EXPECT_FALSE(has(all, bad)) << ::testing::PrintToString(all);
  }
  // JSON output keeps the text, escaped by the encoder.
  s->Script("GET", "/api/v2/organizations/acme/workspaces", {Reply::Json(200, list)});
  auto r = d.Run({"get", "workspaces", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "\\u001b]52;c;ZXZpbA==\\u0007")) << r.out;
  EXPECT_FALSE(has(r.out, "\x1b"));
}

TEST(Hostile, TokensAndHeadersWithControlCharactersAreNeverSent) {
  auto s = StartStandin();
  ASSERT_TRUE(s);
  // A valid token followed by CR LF would start a new header line if it were sent as is.
  const std::string bad = s->Token() + "\r\nX-Injected: 1";
  std::string host = s->Host();
  std::string varName = "VL_TOKEN_127_0_0_1_" + std::to_string(s->Port());
  struct Case {
    std::string name;
    std::function<void(Draxl&)> setup;
    std::string source;
    std::vector<std::string> args = {"api", "/organizations"};
  } cases[] = {
      {"profile file",
       [&](Draxl& d) {
         // The \r\n is written as two-character escapes inside a quoted string, so the profile
         // parser turns them into the control characters themselves.
         writeProfile(d, "name = \"default\"\ndefault_organization = \"acme\"\nhostname = \"" + host +
                             "\"\ntoken = \"" + s->Token() + "\\r\\nX-Injected: 1\"\n");
       },
       "the token from the profile file "},
      {"environment", [&](Draxl& d) { d.SetEnv("DRAXL_TOKEN", bad); }, "the environment variable DRAXL_TOKEN"},
      {"credentials file",
       [&](Draxl& d) {
         // With DRAXL_TOKEN removed, the token must come from the credentials file, and the error
         // must name that file.
         d.UnsetEnv("DRAXL_TOKEN");
         // The credentials are keyed by the server's host, so the lookup for this host finds the
         // bad token.
         WriteFile(d.Home() / ".vorlent.d" / "credentials.vlrc.json",
                   json{{"credentials", {{host, {{"token", bad}}}}}}.dump());
       },
       "the token from the credentials file"},
      {"product environment",
       [&](Draxl& d) {
         d.UnsetEnv("DRAXL_TOKEN");
         d.SetEnv(varName, bad);
       },
       "the environment variable " + varName},
      {"auth status", [&](Draxl& d) { d.SetEnv("DRAXL_TOKEN", bad); }, "DRAXL_TOKEN", {"auth", "status"}},
      {"auth login", [&](Draxl&) {}, "the token from standard input", {"auth", "login", "--token"}},
      {"header name", [&](Draxl&) {}, "invalid pair", {"api", "/organizations", "-H", "X-A\x01: 1"}},
      {"header name with a tab", [&](Draxl&) {}, "invalid pair", {"api", "/organizations", "-H", "X-A\tB: 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s->ClearRequests();
    Draxl d;
    UseStandin(d, *s);
    c.setup(d);
    // Only the login case reads standard input, and it gets a token with a lone carriage return.
    auto r = d.Run(c.args, c.name == "auth login" ? "a\rX-Injected: 1\n" : "");
    expectSound(r);
    EXPECT_EQ(r.status, 1) << r.err;
    // The error names where the rejected token came from, for example "the environment variable
    // DRAXL_TOKEN".
    EXPECT_TRUE(has(r.err, c.source)) << r.err;
    EXPECT_FALSE(has(r.err, "X-Injected")) << r.err;
    // No request of any kind may reach the server.
    EXPECT_TRUE(s->Requests().empty()) << s->Requests().front().path;
  }
}

TEST(Hostile, UnfollowedRedirectsAreErrors) {
  auto [s, d] = StandinSetup();
  // Points back at the same path with a query. Scripted six times, this makes the binary stop
  // after too many hops.
  std::string self = s->BaseURL() + "/api/v2/organizations/acme/projects?sig=secret";
  struct Case {
    std::string name, location, shown;
    // The number of identical 302 replies scripted for the case.
    int hops = 1;
  } cases[] = {
      {"user information", "https://user:pw@127.0.0.1:" + std::to_string(s->Port()) + "/elsewhere?sig=secret",
       "https://127.0.0.1:" + std::to_string(s->Port()) + "/elsewhere"},
      {"ftp", "ftp://files.example.com/x?sig=secret", "ftp://files.example.com/x"},
      {"garbage", "http://[::1?sig=secret", "http://[::1"},
      {"empty", "", "redirect without a location"},
      {"too many", self, s->BaseURL() + "/api/v2/organizations/acme/projects", 6},
  };
  for (const auto& c : cases) {
    for (std::string method : {"GET", "POST"}) {
      SCOPED_TRACE(c.name + " " + method);
      s->ClearRequests();
      // Each reply is the same 302 to c.location, so a followed redirect meets the next one in
      // turn.
      std::vector<Reply> replies(static_cast<std::size_t>(c.hops), Reply::Redirect(302, c.location));
      s->Script(method, "/api/v2/organizations/acme/projects", replies);
      std::vector<std::string> args = {"api", "/organizations/acme/projects"};
      // Adding an attribute makes the api command send a POST.
      if (method == "POST") args.insert(args.end(), {"-a", "name=never"});
      auto r = d.Run(args);
      expectSound(r);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(has(r.err, "302 Found")) << r.err;
      EXPECT_TRUE(has(r.err, c.shown)) << r.err;
      for (const char* secret : {"sig=secret", "user:pw", "pw@"}) EXPECT_FALSE(has(r.err, secret)) << r.err;
    }
  }
  // Nothing was created by the redirected POSTs.
  s->ClearRequests();
  // After the scripted replies, listing the project names shows whether any redirected POST
  // created "never".
  auto list = d.Run({"api", "/organizations/acme/projects", "--jq", ".data[].attributes.name"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_FALSE(has(list.out, "never"));
}

// Three planted links lead out of the project and must be refused. One link whose target stays
// inside the project must be accepted.
TEST(Hostile, SkillsStayInsideTheFolderInstalledInto) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& project, const fs::path& outside)> plant;
    bool refused;
  } cases[] = {
      {"skill folder links out",
       [](const fs::path& p, const fs::path& o) {
         fs::create_directories(p / ".claude" / "skills");
         // The final skill folder is itself a link to the outside directory.
         fs::create_directory_symlink(o, p / ".claude" / "skills" / "draxl");
       },
       true},
      {"agent folder links out",
       [](const fs::path& p, const fs::path& o) {
         fs::create_directories(o / "skills" / "draxl");
         // The agent folder is a link to the outside directory, which already holds a skills/draxl
         // tree.
         fs::create_directory_symlink(o, p / ".claude");
       },
       true},
      {"dangling link to a new folder outside",
       [](const fs::path& p, const fs::path& o) {
         fs::create_directories(p / ".claude" / "skills");
         // The link's target does not exist yet, so install would create it outside the project if
         // it followed the link.
         fs::create_directory_symlink(o / "new", p / ".claude" / "skills" / "draxl");
       },
       true},
      {"link that stays inside",
       [](const fs::path& p, const fs::path&) {
         fs::create_directories(p / "shared" / "skills");
         // The agent folder points at project/shared, so the install lands in shared/skills/draxl.
         fs::create_directory_symlink(p / "shared", p / ".claude");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir project, outside;
    c.plant(project.path(), outside.path());
    Draxl d;
    d.SetEnv("DRAXL_TOKEN", "t0ken");
    d.SetCwd(project.path());
    auto r = d.Run({"harness", "install", "claude"});
    expectSound(r);
    bool escaped = false;
    // Any SKILL.md anywhere under the outside directory counts as an escape.
    for (const auto& e : fs::recursive_directory_iterator(outside.path()))
      if (e.path().filename() == "SKILL.md") escaped = true;
    EXPECT_FALSE(escaped);
    if (c.refused) {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_TRUE(has(r.err, "refusing to install into")) << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(fs::exists(project.path() / "shared" / "skills" / "draxl" / "SKILL.md"));
    }
  }
}

TEST(Hostile, AClosedStandardOutputEndsEveryOutputPathQuietly) {
  standin::Options o;
  // Gives the bench organization 300 workspaces, so the --all cases have long output to write.
  o.benchWorkspaces = 300;
  auto [s, d] = StandinSetup(o);
  d.SetEnv("DRAXL_ORGANIZATION", "acme");
  const std::vector<std::vector<std::string>> cases = {
      {"api", "/organizations/bench/workspaces", "--all"},
      {"api", "/organizations/bench/workspaces", "--all", "--jq", ".data[].id"},
      {"api", "/organizations/acme/workspaces", "--jq", ".data[0]"},
      {"get", "workspaces"},
      {"get", "workspaces", "--markdown"},
      {"get", "ws-webprod"},
      {"run", "status", "run-applied"},
      {"auth", "status"},
      {"profile", "profiles", "list"},
      {"api", "schema", "search", "workspace"},
      {"harness", "context"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    auto p = d.Start(c, StartOptions{true});
    auto r = p->Wait(std::chrono::seconds(60));
    expectSound(r);
    // 141 is 128 plus SIGPIPE (13), the status of a process ended by writing to a pipe with no
    // reader. An empty standard error means no error message was printed.
    EXPECT_EQ(r.status, 141);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace draxl::testing
