// run status at a terminal: details wrap to the terminal's width, and Ctrl-C
// ends a stalled log download at once.
#include <gtest/gtest.h>

#include <thread>

#include "draxl_runner.h"
#include "standin_helper.h"

namespace draxl::testing {
namespace {

using namespace std::chrono_literals;

TEST(RunTerminal, DetailsWrapToTheTerminalWidth) {
  auto s = StartStandin();
  ASSERT_TRUE(s);
  Draxl d;
  UseStandin(d, *s);
  auto p = d.StartPty({"run", "status", "run-planerr"}, 40);
  EXPECT_EQ(p->Wait(), 6) << p->Output();
  EXPECT_NE(p->Output().find("│ An argument named \"size\" is not\r\n│ expected here.\r\n"), std::string::npos)
      << p->Output();
}

TEST(RunTerminal, InterruptEndsAStalledLogDownload) {
  auto s = StartStandin();
  ASSERT_TRUE(s);
  // Longer than the test waits for the interrupt to work; the stand-in
  // finishes the answer before it stops.
  s->Script("GET", "/_logs/plan-stalled", {standin::Reply::Status(200, "late\n").After(12s)});
  Draxl d;
  UseStandin(d, *s);
  auto p = d.StartPty({"run", "status", "run-logstalled"});
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (s->RequestsTo("/_logs/plan-stalled").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(s->RequestsTo("/_logs/plan-stalled").empty()) << p->Output();
  auto start = std::chrono::steady_clock::now();
  p->Interrupt();
  EXPECT_EQ(p->Wait(10s), 130) << p->Output();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(p->Output().find("LOGSECRET"), std::string::npos) << p->Output();
}

}  // namespace
}  // namespace draxl::testing
