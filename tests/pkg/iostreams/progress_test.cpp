// The progress line over in-memory streams that report a terminal: when it
// shows, how other text and standard output keep clear of it, and that it
// leaves nothing behind.
#include "pkg/iostreams/progress.h"

#include <gtest/gtest.h>

#include <thread>

namespace draxl::iostreams {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<Testing> terminal() {
  auto io = std::make_shared<Testing>();
  io->ErrorTTY = true;
  return io;
}

TEST(Progress, ShowsOnlyAtATerminalOutsideQuietMode) {
  struct Case {
    const char* name;
    bool tty, quiet;
    bool shows;
  } cases[] = {
      {"terminal", true, false, true},
      {"not a terminal", false, false, false},
      {"quiet", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto io = std::make_shared<Testing>();
    io->ErrorTTY = c.tty;
    io->SetQuiet(c.quiet);
    {
      Progress p(io, 0ms);
      EXPECT_EQ(p.Shows(), c.shows);
      p.Update("Fetched 1 page, 20 records");
    }
    EXPECT_EQ(io->Error.String(), c.shows ? "\rFetched 1 page, 20 records\r" + std::string(26, ' ') + "\r" : "");
    EXPECT_EQ(io->Output.String(), "");
  }
}

TEST(Progress, WaitsBeforeItShowsAndThrottlesRedraws) {
  auto io = terminal();
  Progress p(io, 150ms);
  p.Update("early");
  EXPECT_EQ(io->Error.String(), "");
  std::this_thread::sleep_for(160ms);
  p.Update("one");
  p.Update("two");  // within a tenth of a second of "one": not drawn
  EXPECT_EQ(io->Error.String(), "\rone");
  std::this_thread::sleep_for(110ms);
  p.Update("three");
  EXPECT_EQ(io->Error.String(), "\rone\r   \r\rthree");
  p.Done();
  EXPECT_EQ(io->Error.String(), "\rone\r   \r\rthree\r     \r");
  p.Done();  // nothing left to erase
  EXPECT_EQ(io->Error.String(), "\rone\r   \r\rthree\r     \r");
}

TEST(Progress, OtherTextErasesTheLineWhichComesBackBelowIt) {
  auto io = terminal();
  Progress p(io, 0ms);
  p.Update("working");
  (void)io->ErrUnessential().Write("Retrying in 1s (attempt 1 of 5): server error 503\n");
  EXPECT_EQ(io->Error.String(),
            "\rworking\r       \rRetrying in 1s (attempt 1 of 5): server error 503\n\rworking");
  // A text that does not end its line (a prompt) keeps the line away.
  io->Error.Reset();
  (void)io->Err().Write("Continue? ");
  p.Done();
  EXPECT_EQ(io->Error.String(), "\r       \rContinue? ");
}

TEST(Progress, StandardOutputOnTheSameTerminalErasesTheLine) {
  auto io = terminal();
  io->OutputTTY = true;
  Progress p(io, 0ms);
  p.Update("working");
  (void)io->Out().Write("result\n");
  EXPECT_EQ(io->Output.String(), "result\n");
  EXPECT_EQ(io->Error.String(), "\rworking\r       \r");

  // Redirected standard output leaves the line alone.
  auto redirected = terminal();
  Progress q(redirected, 0ms);
  q.Update("working");
  (void)redirected->Out().Write("result\n");
  EXPECT_EQ(redirected->Error.String(), "\rworking");
}

TEST(Progress, LineIsCutToTheTerminalWidth) {
  auto io = terminal();
  Progress p(io, 0ms);
  std::string wide(100, 'x');
  p.Update(wide);
  EXPECT_EQ(io->Error.String(), "\r" + std::string(79, 'x'));
  EXPECT_EQ(CutToWidth("ab✓cd", 3), "ab✓");
  EXPECT_EQ(CutToWidth("日本語", 5), "日本");
  EXPECT_EQ(CutToWidth("short", 10), "short");
}

}  // namespace
}  // namespace draxl::iostreams
