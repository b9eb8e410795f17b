// Expiry timestamps as auth status prints them.
#include <gtest/gtest.h>

#include "commands/auth/auth.h"

namespace draxl::commands::auth {
namespace {

TEST(RFC3339, RewritesValidTimestampsAndRefusesOthers) {
  struct Case {
    std::string in;
    // seconds is the expected result of rfc3339(in, true), full of rfc3339(in, false). nullopt
    // means the input is refused.
    std::optional<std::string> seconds, full;
  } cases[] = {
      {"2099-01-01T00:00:00.000Z", "2099-01-01T00:00:00Z", "2099-01-01T00:00:00Z"},
      {"2030-05-01T10:20:30.500+02:00", "2030-05-01T10:20:30+02:00", "2030-05-01T10:20:30.5+02:00"},
      {"2030-05-01t10:20:30-00:00", "2030-05-01T10:20:30Z", "2030-05-01T10:20:30Z"},
      {"2024-02-29T23:59:59.123456789-05:30", "2024-02-29T23:59:59-05:30", "2024-02-29T23:59:59.123456789-05:30"},
      {"2023-02-29T00:00:00Z", std::nullopt, std::nullopt},
      {"2030-13-01T00:00:00Z", std::nullopt, std::nullopt},
      {"2030-05-01T24:00:00Z", std::nullopt, std::nullopt},
      {"2030-05-01T10:20:30", std::nullopt, std::nullopt},
      {"2030-05-01 10:20:30Z", std::nullopt, std::nullopt},
      {"2030-05-01T10:20:30.Z", std::nullopt, std::nullopt},
      {"2030-05-01T10:20:30Zjunk", std::nullopt, std::nullopt},
      {"2030-05-01T10:20:30+0200", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // In seconds form the fraction is dropped, so ".500+02:00" gives "30+02:00". A lowercase "t"
    // is accepted and printed as "T", and "-00:00" becomes "Z".
    EXPECT_EQ(rfc3339(c.in, true), c.seconds);
    // In full form the fraction loses trailing zeros, so ".500" becomes ".5" and ".000"
    // disappears. The non-leap 2023-02-29, month 13, hour 24, a missing or colonless offset, a
    // space separator, an empty fraction, trailing text and the empty string are all refused.
    EXPECT_EQ(rfc3339(c.in, false), c.full);
  }
}

}  // namespace
}  // namespace draxl::commands::auth
