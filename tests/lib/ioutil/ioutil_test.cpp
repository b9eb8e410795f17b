// Whole reads of a stream stop at their limit.
#include <gtest/gtest.h>

#include <string>

#include "lib/ioutil/ioutil.h"

namespace draxl::ioutil {
namespace {

TEST(ReadAll, StopsOneBytePastTheLimit) {
  struct Case {
    std::size_t size, limit;
    std::string want;  // error text, or "" for success
  } cases[] = {
      {0, 0, ""},
      {1 << 20, 1 << 20, ""},
      {(1 << 20) + 1, 1 << 20, "larger than the limit of 1 MiB"},
      {200000, 65536, "larger than the limit of 64 KiB"},
      {10, 3, "larger than the limit of 3 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Buffer in(std::string(c.size, 'x'));
    auto r = ReadAll(in, {.maxBytes = c.limit});
    if (c.want.empty()) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(r->size(), c.size);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.want);
      ASSERT_NE(r.error().As<TooLargeError>(), nullptr);
      // Nothing past the byte that showed the input too large was taken.
      EXPECT_EQ(ReadAll(in, {.maxBytes = c.size})->size(), c.size - c.limit - 1);
    }
  }
}

}  // namespace
}  // namespace draxl::ioutil
