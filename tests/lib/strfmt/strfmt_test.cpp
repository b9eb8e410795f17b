/*
 * Checks that Sprintf follows Go's fmt rules for verbs, flags, widths and error markers such as
 * %!d(MISSING). Also checks that FormatDuration writes hours, minutes, seconds and milliseconds
 * with trailing zeros dropped.
 */
#include "lib/strfmt/strfmt.h"

#include <gtest/gtest.h>

namespace draxl::strfmt {
namespace {

TEST(Sprintf, Verbs) {
  // %v on a float switches to exponent form when the exponent is below -4 or at least 6. So 0.0001
  // (exponent -4) stays plain, while 0.00001 (exponent -5) gives 1e-05 and 1000000.0 (exponent 6)
  // gives 1e+06.
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("%s=%d", "a", 3), "a=3"},
      {Sprintf("%q", "say \"hi\"\n"), "\"say \\\"hi\\\"\\n\""},
      {Sprintf("%q", std::string("\x01\xff", 2)), "\"\\x01\\xff\""},
      {Sprintf("%q", "héllo ✓"), "\"héllo ✓\""},
      {Sprintf("%v %v", true, 2.5), "true 2.5"},
      {Sprintf("%v", 1000000.0), "1e+06"},
      {Sprintf("%v", 0.0001), "0.0001"},
      {Sprintf("%v", 0.00001), "1e-05"},
      {Sprintf("%5d|%-5s|%05d", 42, "ab", -7), "   42|ab   |-0007"},
      {Sprintf("%x %X %#x %o %b", 255, 255, 255, 8, 5), "ff FF 0xff 10 101"},
      {Sprintf("%.2f", 3.14159), "3.14"},
      {Sprintf("%T %T", "s", errors::New("e")), "string *errors.errorString"},
      {Sprintf("%d%%", 5), "5%"},
      {Sprintf("%v", std::vector<std::string>{"a", "b"}), "[a b]"},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("%s", 3), "%!s(int=3)"},
      {Sprintf("x", 3), "x%!(EXTRA int=3)"},
      // Widths and precisions past a million, as Go's fmt treats them.
      {Sprintf("%99999999999d|", 1), "%!(NOVERB)%!(EXTRA int=1)"},
      {Sprintf("%.99999999999f|", 1.5), "%!(NOVERB)%!(EXTRA float64=1.5)"},
      {Sprintf("%*d|", 2000000000, 7), "%!(BADWIDTH)7|"},
      {Sprintf("%.*f|", -3000000, 1.5), "%!(BADPREC)1.500000|"},
      {Sprintf("%*d|", 3, 7), "  7|"},
  };
  // A literal width or precision past a million is not taken as one, so the verb is lost and the
  // argument reported as EXTRA. Through * the same bound gives BADWIDTH or BADPREC, and formatting
  // carries on with the defaults.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Worked example: 3723500 ms splits into 1 h (3600000), 2 m (120000) and 3500 ms shown as 3.5s.
// Below one second, milliseconds are shown, and zero prints as 0s.
TEST(FormatDuration, ReadsAsPeopleWriteIt) {
  using ms = std::chrono::milliseconds;
  struct Case {
    long long in;
    std::string want;
  } cases[] = {
      {0, "0s"},          {1, "1ms"},           {500, "500ms"},       {1000, "1s"},          {1500, "1.5s"},
      {1234, "1.234s"},   {59999, "59.999s"},   {60000, "1m0s"},      {90000, "1m30s"},      {3600000, "1h0m0s"},
      {3723500, "1h2m3.5s"}, {-4000, "-4s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(ms(c.in)), c.want) << c.in;
}

}  // namespace
}  // namespace draxl::strfmt
