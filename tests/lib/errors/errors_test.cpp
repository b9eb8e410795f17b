/*
 * Checks that errors keep their causes through wrapping. Is finds a sentinel by identity at any
 * depth, or another cause through that cause's own Matches. As returns the first cause of a given
 * type. Errorf wraps only the argument of %w. Coded is a cause whose Matches compares codes, so
 * causes can be matched by value.
 */
#include "lib/errors/errors.h"

#include <gtest/gtest.h>

#include "lib/strfmt/strfmt.h"

namespace draxl::errors {
namespace {

class Coded final : public Cause {
 public:
  explicit Coded(int c) : code(c) {}
  std::string Text() const override { return "code " + std::to_string(code); }
  // Matches needs both the same type and the same code, so a fresh Coded(404) matches the wrapped
  // one and Coded(401) does not.
  bool Matches(const Cause& t) const override {
    auto* o = dynamic_cast<const Coded*>(&t);
    return o && o->code == code;
  }
  int code;
};

TEST(Errors, IsMatchesSentinelThroughAnyDepthOfWrapping) {
  const Error sentinel = New("sentinel");
  // The %w verb keeps the sentinel as a cause, and each Wrap adds its prefix with ": ", which
  // gives the four-part text checked next.
  Error e = Wrap(Wrap(strfmt::Errorf("inner: %w", sentinel), "middle"), "outer");
  EXPECT_EQ(e.Text(), "outer: middle: inner: sentinel");
  EXPECT_TRUE(e.Is(sentinel));
  EXPECT_FALSE(e.Is(New("sentinel"))) << "identity, not text, decides";
}

TEST(Errors, AsFindsKindThroughWrappingAndMatchesByValue) {
  Error e = Wrap(Make<Coded>(404), "request failed");
  ASSERT_NE(e.As<Coded>(), nullptr);
  EXPECT_EQ(e.As<Coded>()->code, 404);
  EXPECT_TRUE(e.Is(Make<Coded>(404)));
  EXPECT_FALSE(e.Is(Make<Coded>(401)));
}

TEST(Errors, ErrorfWithoutWVerbDoesNotWrap) {
  const Error sentinel = New("x");
  // With %v only the sentinel's text goes into the message, so the chain holds no cause to find.
  EXPECT_FALSE(strfmt::Errorf("%v", sentinel).Is(sentinel));
  EXPECT_TRUE(strfmt::Errorf("%s and %w", "a", sentinel).Is(sentinel));
}

}  // namespace
}  // namespace draxl::errors
