// The api command at a terminal: the DELETE confirmation, Ctrl-C while a
// request is outstanding, the progress line of --all and retry notices, on a
// real pseudo-terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "draxl_runner.h"
#include "standin_helper.h"
#include "text.h"

namespace draxl::testing {
namespace {

using namespace std::chrono_literals;

int deletesTo(const standin::Server& s, const std::string& path) {
  int n = 0;
  for (const auto& r : s.RequestsTo(path)) n += r.method == "DELETE";
  return n;
}

TEST(APITerminal, DeleteAsksFirst) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    const char* answer;
    int status;
    const char* tail;  // expected in the output after the answer
    int sent;
  };
  const Case cases[] = {
      {"declined", {}, "n\r", 1, "DELETE request canceled", 0},
      {"confirmed", {}, "y\r", 0, "", 1},
      {"dry run", {"--dry-run"}, "yes\r", 0, "DRY RUN:", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [s, d] = StandinSetup();
    std::vector<std::string> args{"api", "/workspaces/ws-webstaging", "-X", "DELETE"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto p = d.StartPty(args);
    std::string prompt = "The request must be confirmed because it is a DELETE action";
    if (!c.extra.empty()) prompt += " (no actual request will be sent in dry-run mode)";
    ASSERT_TRUE(p->Expect(prompt + ".")) << p->Output();
    ASSERT_TRUE(p->Expect("Do you want to continue (y/n)? ")) << p->Output();
    p->Send(c.answer);
    if (*c.tail) {
      EXPECT_TRUE(p->Expect(c.tail)) << p->Output();
    }
    EXPECT_EQ(p->Wait(), c.status) << p->Output();
    EXPECT_EQ(deletesTo(*s, "/api/v2/workspaces/ws-webstaging"), c.sent);
  }
}

TEST(APITerminal, InterruptEndsAWaitingRequestWith130) {
  auto [s, d] = StandinSetup();
  // A rate-limited answer asking for a long wait, then a slow one: neither
  // may hold up the interrupt.
  s->Script("GET", "/api/v2/workspaces/ws-webprod",
            {standin::Reply::Error(429, "too many requests").WithHeader("Retry-After", "60"),
             standin::Reply::Json(200, {{"data", nullptr}}).After(60s)});
  auto p = d.StartPty({"api", "/workspaces/ws-webprod"});
  // Wait until the first request has been answered, so the program is in its retry wait.
  for (int i = 0; i < 200 && s->RequestsTo("/api/v2/workspaces/ws-webprod").empty(); ++i)
    std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(300ms);
  auto start = std::chrono::steady_clock::now();
  p->Interrupt();
  EXPECT_EQ(p->Wait(10s), 130) << p->Output();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// Starts draxl on a terminal with standard output going to `out` instead.
std::unique_ptr<Pty> startWithOutputTo(const Draxl& d, const std::filesystem::path& out,
                                       const std::vector<std::string>& args) {
  return Pty::Start(Draxl::ShellArgv("exec \"$0\" \"$@\" >'" + out.string() + "'", args), d.Env());
}

TEST(APITerminal, AllShowsPagesFetchedAndClearsTheLine) {
  standin::Options o;
  o.benchWorkspaces = 300;  // fifteen pages of twenty
  auto [s, d] = StandinSetup(o);
  const std::string path = "/api/v2/organizations/bench/workspaces";
  const std::vector<std::string> args{"api", "/organizations/bench/workspaces", "--all"};
  // The first page is slow, so the work passes the one-second mark; the
  // second comes later than the line's redraw interval, so the line moves
  // on even when the other pages arrive all at once.
  auto slowFirstPage = [&] {
    s->Script("GET", path, {standin::Reply::Delayed(1200ms), standin::Reply::Delayed(300ms)});
  };

  slowFirstPage();
  auto piped = d.Run(args);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");  // standard error is not a terminal: no progress
  EXPECT_TRUE(has(piped.out, "bench-00299")) << piped.out.substr(0, 200);

  TempDir tmp;
  slowFirstPage();
  auto p = startWithOutputTo(d, tmp.path() / "out", args);
  ASSERT_EQ(p->Wait(), 0) << p->Output();
  EXPECT_EQ(ReadFile(tmp.path() / "out"), piped.out);
  const std::string& term = p->Output();
  EXPECT_TRUE(has(term, "\rFetched ")) << term;
  EXPECT_TRUE(has(term, " pages, ")) << term;
  // Nothing but the line drawn in place and, last, its erasure.
  auto last = term.rfind("\rFetched ");
  ASSERT_NE(last, std::string::npos);
  auto erase = term.find('\r', last + 1);
  ASSERT_NE(erase, std::string::npos) << term;
  std::size_t width = erase - last - 1;
  EXPECT_EQ(term.substr(erase), "\r" + std::string(width, ' ') + "\r") << term;
  EXPECT_EQ(term.find('\n'), std::string::npos) << term;

  slowFirstPage();
  auto quiet = startWithOutputTo(d, tmp.path() / "quiet", {"api", "/organizations/bench/workspaces", "--all", "--quiet"});
  ASSERT_EQ(quiet->Wait(), 0) << quiet->Output();
  EXPECT_EQ(quiet->Output(), "");
  EXPECT_EQ(ReadFile(tmp.path() / "quiet"), piped.out);
}

TEST(APITerminal, RetriesAreToldAtATerminalOnly) {
  auto [s, d] = StandinSetup();
  const std::string path = "/api/v2/workspaces/ws-webprod";
  // Short waits keep the test quick; the notice names them as they are.
  auto busy = [] { return standin::Reply::Error(503, "busy").WithHeader("Retry-After", "0.2"); };
  auto twice503 = [&] { s->Script("GET", path, {busy(), busy()}); };
  const std::string first = "Retrying in 200ms (attempt 1 of 5): server error 503";
  const std::string second = "Retrying in 200ms (attempt 2 of 5): server error 503";

  twice503();
  auto p = d.StartPty({"api", "/workspaces/ws-webprod"});
  ASSERT_EQ(p->Wait(), 0) << p->Output();
  EXPECT_EQ(count(p->Output(), first + "\r\n"), 1u) << p->Output();
  EXPECT_EQ(count(p->Output(), second + "\r\n"), 1u) << p->Output();
  EXPECT_TRUE(has(p->Output(), "web-prod")) << p->Output();

  twice503();
  auto piped = d.Run({"api", "/workspaces/ws-webprod"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");

  // At debug level the notice is a log line, in a pipe as at a terminal,
  // and a terminal does not get it twice.
  twice503();
  auto debug = d.Run({"api", "/workspaces/ws-webprod", "--debug"});
  EXPECT_EQ(debug.status, 0);
  EXPECT_TRUE(has(debug.err, "[DEBUG] draxl.api: " + first + "\n")) << debug.err;
  EXPECT_TRUE(has(debug.err, "[DEBUG] draxl.api: " + second + "\n")) << debug.err;
  twice503();
  auto debugTerm = d.StartPty({"api", "/workspaces/ws-webprod", "--debug"});
  ASSERT_EQ(debugTerm->Wait(), 0) << debugTerm->Output();
  EXPECT_EQ(count(debugTerm->Output(), first), 1u) << debugTerm->Output();

  twice503();
  auto quiet = d.StartPty({"api", "/workspaces/ws-webprod", "--quiet"});
  ASSERT_EQ(quiet->Wait(), 0) << quiet->Output();
  EXPECT_FALSE(has(quiet->Output(), "Retrying")) << quiet->Output();
}

}  // namespace
}  // namespace draxl::testing
