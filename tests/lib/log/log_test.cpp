/*
 * Pins the text a Logger produces. A fixed clock keeps the timestamp constant, and FormatLine
 * renders a line without writing it. The cases cover level tags, key=value pairs with Hex, Octal
 * and Binary wrappers, quoting, odd argument counts, multi-line values and colour codes. A Named
 * logger shares its parent's level, so SetLevel on the parent also changes what the child writes.
 */
#include "lib/log/log.h"

#include <gtest/gtest.h>

#include <ctime>

namespace draxl::log {
namespace {

// A fixed local time: 14:03:07.250.
std::chrono::system_clock::time_point FixedTime() {
  std::tm tm{};
  tm.tm_year = 126;
  tm.tm_mon = 0;
  tm.tm_mday = 2;
  tm.tm_hour = 14;
  tm.tm_min = 3;
  tm.tm_sec = 7;
  // tm_isdst = -1 lets mktime work out daylight saving itself, so the local time reads 14:03:07 in
  // any zone.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(250);
}

// Builds a logger named "draxl" that writes into buf and reads its time from FixedTime.
Logger Make(std::shared_ptr<ioutil::Buffer> buf, Level level, bool color = false) {
  Options o;
  o.name = "draxl";
  o.level = level;
  o.output = buf;
  o.color = color;
  o.now = FixedTime;
  return Logger(o);
}

TEST(Log, LineFormat) {
  auto buf = std::make_shared<ioutil::Buffer>();
  Logger l = Make(buf, Level::Trace);
  // Tags shorter than five characters, such as INFO and WARN, get an extra space so messages line
  // up. An empty message drops the ": " after the name, and an empty name drops the name as well.
  struct Case {
    std::string got, want;
  } cases[] = {
      {l.FormatLine(Level::Debug, "Log level set", {"level", Level::Debug}),
       "14:03:07.250 [DEBUG] draxl: Log level set: level=debug\n"},
      {l.FormatLine(Level::Info, "m", {}), "14:03:07.250 [INFO]  draxl: m\n"},
      {l.FormatLine(Level::Warn, "", {}), "14:03:07.250 [WARN]  draxl\n"},
      {l.Named("run status").FormatLine(Level::Error, "x", {"n", 3, "h", Hex{255}, "o", Octal{8}, "b", Binary{5}}),
       "14:03:07.250 [ERROR] draxl.run status: x: n=3 h=0xff o=010 b=0b101\n"},
      {l.FormatLine(Level::Trace, "q", {"empty", "", "sp", "a b", "ctl", "t\tx", "quote", "say\"x\""}),
       "14:03:07.250 [TRACE] draxl: q: empty=\"\" sp=\"a b\" ctl=\"t\\tx\" quote=\"say\\\"x\\\"\"\n"},
      {l.FormatLine(Level::Debug, "odd", {"k", "v", "lonely"}),
       "14:03:07.250 [DEBUG] draxl: odd: k=v EXTRA_VALUE_AT_END=lonely\n"},
      {l.FormatLine(Level::Debug, "multi", {"body", "one\ntwo", "next", "v"}),
       "14:03:07.250 [DEBUG] draxl: multi:\n  body=\n  | one\n  | two\n   next=v\n"},
      {l.FormatLine(Level::Off, "tag", {}), "14:03:07.250 [?????] draxl: tag\n"},
      {Logger(Options{.name = "", .level = Level::Trace, .output = buf, .color = false, .now = FixedTime})
           .FormatLine(Level::Info, "bare", {}),
       "14:03:07.250 [INFO]  bare\n"},
  };
  // A multi-line value starts on its own indented line, with each of its lines prefixed by "| ". A
  // value left without a key is written under EXTRA_VALUE_AT_END.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Log, ColourOnlyOnKeysAndEquals) {
  auto buf = std::make_shared<ioutil::Buffer>();
  // Only the key and the '=' are wrapped in escape codes; the timestamp, tag, message and value
  // stay plain.
  EXPECT_EQ(Make(buf, Level::Trace, true).FormatLine(Level::Error, "m", {"k", "v"}),
            "14:03:07.250 [ERROR] draxl: m: \x1b[2;1mk\x1b[22m\x1b[2m=\x1b[22mv\n");
}

TEST(Log, LevelFiltersAndIsSharedWithDerivedLoggers) {
  auto buf = std::make_shared<ioutil::Buffer>();
  Logger l = Make(buf, Level::Error);
  Logger named = l.Named("api");
  // The child inherits level Error, so this Debug call writes nothing until the parent's level is
  // lowered.
  named.Debug("hidden");
  EXPECT_EQ(buf->String(), "");
  l.SetLevel(Level::Debug);
  named.Debug("shown");
  EXPECT_EQ(buf->String(), "14:03:07.250 [DEBUG] draxl.api: shown\n");
}

TEST(Log, LevelNames) {
  EXPECT_EQ(LevelName(Level::None), "none");
  EXPECT_EQ(LevelName(Level::Off), "off");
  // A number outside the enum falls back to "unknown".
  EXPECT_EQ(LevelName(static_cast<Level>(9)), "unknown");
}

}  // namespace
}  // namespace draxl::log
