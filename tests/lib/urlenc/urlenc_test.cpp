/*
 * Checks both escaping forms on one table: query form writes a space as '+' and escapes '=', '&',
 * '+', ':', '@' and '$', which path form leaves alone, and each query form must unescape back to
 * its input. Malformed percent sequences pass through unescaping unchanged.
 */
#include "lib/urlenc/urlenc.h"

#include <gtest/gtest.h>

namespace draxl::urlenc {
namespace {

TEST(URLEnc, Forms) {
  struct Case {
    std::string in, query, path;
  };
  const Case cases[] = {
      {"plain-._~09AZaz", "plain-._~09AZaz", "plain-._~09AZaz"},
      {"a b", "a+b", "a%20b"},
      {"a/b?c#d", "a%2Fb%3Fc%23d", "a%2Fb%3Fc%23d"},
      {"k=v&x+y:z@$", "k%3Dv%26x%2By%3Az%40%24", "k=v&x+y:z@$"},
      {"é", "%C3%A9", "%C3%A9"},
      {std::string("nul\0x", 5), "nul%00x", "nul%00x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
    EXPECT_EQ(QueryUnescape(c.query), c.in) << c.query;
  }
}

TEST(URLEnc, QueryUnescapeKeepsMalformedEscapes) {
  EXPECT_EQ(QueryUnescape("100%"), "100%");
  EXPECT_EQ(QueryUnescape("%zz%4"), "%zz%4");
  EXPECT_EQ(QueryUnescape("%41%4a"), "AJ");
  EXPECT_EQ(Unescape("a+b%2Fc%"), "a+b/c%");
}

}  // namespace
}  // namespace draxl::urlenc
