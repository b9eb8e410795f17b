/*
 * Tests contexts derived from Background: a cancel with a cause reaches grandchildren through
 * value layers, timeouts end with DeadlineExceeded, each deadline fires at its own time, and a
 * child of an already-cancelled parent starts done. SleepFor, Wait and the pollable DoneFd are the
 * waiting paths the tests use.
 */
#include "lib/context/context.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <thread>

namespace draxl::context {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelWithCauseReachesDerivedContextsAndWakesWaiters) {
  auto [root, cancel] = WithCancelCause(Context::Background());
  const int key = 0;
  Context child = root.WithValue(&key, std::string("v"));
  auto [grandchild, _] = WithCancel(child);
  // The cancel comes from another thread after 50 ms, so the 10 s SleepFor below passes only if
  // cancellation wakes the sleeper.
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(50ms);
    c(errors::New("command received signal: interrupt"));
  });
  auto start = std::chrono::steady_clock::now();
  // SleepFor returns false when it ends early through cancellation rather than by sleeping the
  // full time.
  EXPECT_FALSE(grandchild.SleepFor(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  t.join();
  EXPECT_TRUE(grandchild.Err().Is(Canceled));
  EXPECT_EQ(grandchild.Cause().Text(), "command received signal: interrupt");
  ASSERT_NE(grandchild.Value<std::string>(&key), nullptr);
  EXPECT_EQ(*grandchild.Value<std::string>(&key), "v");
  // Once done, DoneFd must already be readable, so a poll with a zero timeout reports one ready
  // descriptor.
  pollfd p{grandchild.DoneFd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 1);
}

TEST(Context, TimeoutEndsWithDeadlineExceeded) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 30ms);
  ctx.Wait();
  EXPECT_TRUE(ctx.Err().Is(DeadlineExceeded));
  // The first way a context ends is kept, so Err stays DeadlineExceeded after a later cancel.
  cancel();
  EXPECT_TRUE(ctx.Err().Is(DeadlineExceeded)) << "a later cancel changes nothing";
}

TEST(Context, DeadlinesEndEachAtItsOwnTime) {
  // Added latest first: an earlier deadline added later still ends first.
  auto [slow, cancelSlow] = WithTimeout(Context::Background(), 400ms);
  auto [fast, cancelFast] = WithTimeout(Context::Background(), 20ms);
  auto [early, cancelEarly] = WithTimeout(Context::Background(), 40ms);
  // Cancelling at once ends this context with Canceled before its 40 ms deadline can fire.
  cancelEarly();
  { auto dropped = WithTimeout(Context::Background(), 10ms); }
  fast.Wait();
  EXPECT_TRUE(fast.Err().Is(DeadlineExceeded));
  EXPECT_FALSE(slow.Done());
  EXPECT_TRUE(early.Err().Is(Canceled)) << "cancelled before its deadline";
  slow.Wait();
  EXPECT_TRUE(slow.Err().Is(DeadlineExceeded));
}

TEST(Context, ChildOfCancelledParentStartsCancelled) {
  auto [p, cancel] = WithCancel(Context::Background());
  cancel();
  auto [c, _] = WithCancel(p);
  EXPECT_TRUE(c.Done());
  EXPECT_FALSE(Context::Background().Done());
}

}  // namespace
}  // namespace draxl::context
