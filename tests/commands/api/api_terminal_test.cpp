// The api command at a terminal: the DELETE confirmation and Ctrl-C while a
// request is outstanding, on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <thread>

#include "draxl_runner.h"
#include "standin_helper.h"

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
    auto s = StartStandin();
    ASSERT_TRUE(s);
    Draxl d;
    UseStandin(d, *s);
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
  auto s = StartStandin();
  ASSERT_TRUE(s);
  Draxl d;
  UseStandin(d, *s);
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

}  // namespace
}  // namespace draxl::testing
