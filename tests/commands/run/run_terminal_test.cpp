// run status at a terminal: details wrap to the terminal's width, a slow log
// download shows its progress, and Ctrl-C ends a stalled one at once.
#include <gtest/gtest.h>

#include <thread>

#include "draxl_runner.h"
#include "standin_helper.h"

namespace draxl::testing {
namespace {

using namespace std::chrono_literals;

TEST(RunTerminal, DetailsWrapToTheTerminalWidth) {
  auto [s, d] = StandinSetup();
  auto p = d.StartPty({"run", "status", "run-planerr"}, 40);
  EXPECT_EQ(p->Wait(), 6) << p->Output();
  EXPECT_NE(p->Output().find("│ An argument named \"size\" is not\r\n│ expected here.\r\n"), std::string::npos)
      << p->Output();
}

TEST(RunTerminal, InterruptEndsAStalledLogDownload) {
  auto [s, d] = StandinSetup();
  // Longer than the test waits for the interrupt to work; the stand-in
  // finishes the answer before it stops.
  s->Script("GET", "/_logs/plan-stalled", {standin::Reply::Status(200, "late\n").After(12s)});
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

TEST(RunTerminal, SlowLogDownloadShowsBytesReceived) {
  auto [s, d] = StandinSetup();
  std::string log;
  while (log.size() < 40 * 1024) log += "Error: slow\n";
  log.resize(40 * 1024);
  auto slowLog = [&] {
    standin::Reply r = standin::Reply::Status(200, log).Trickle(5, 500ms);
    r.contentType = "text/plain";
    s->Script("GET", "/_logs/plan-stalled", {r});
  };
  slowLog();
  auto p = d.StartPty({"run", "status", "run-logstalled"});
  EXPECT_EQ(p->Wait(), 6) << p->Output();
  const std::string& out = p->Output();
  EXPECT_NE(out.find("\rDownloading the log: "), std::string::npos) << out;
  EXPECT_NE(out.find(" of 40.0 KiB"), std::string::npos) << out;
  // The line is erased before the report starts.
  auto last = out.rfind("\rDownloading the log: ");
  auto erase = out.find('\r', last + 1);
  ASSERT_NE(erase, std::string::npos);
  std::size_t width = erase - last - 1;
  EXPECT_EQ(out.substr(erase, width + 2), "\r" + std::string(width, ' ') + "\r");
  EXPECT_EQ(out.substr(erase + width + 2, 12), "Error: slow\r") << out;

  slowLog();
  auto piped = d.Run({"run", "status", "run-logstalled"});
  EXPECT_EQ(piped.status, 6);
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out, log + "\n");
}

}  // namespace
}  // namespace draxl::testing
