// The functions --template adds to the template language.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/format/format.h"

namespace draxl::format {
namespace {

using Clock = std::chrono::system_clock;

// 2024-03-10T12:00:00Z
const Clock::time_point kNow = Clock::from_time_t(1710072000);

// err is empty on success and text is empty on failure.
struct Out {
  std::string text;
  std::string err;
};

// A fixed now makes timeago results repeatable. The default Ascii profile makes color print only
// its text.
Out render(const std::string& tmpl, const Value& data, iostreams::Profile p = iostreams::Profile::Ascii) {
  auto r = RenderOutputTemplate(tmpl, data, iostreams::ColorScheme(p), kNow);
  return r ? Out{*r, ""} : Out{"", r.error().Text()};
}

TEST(OutputTemplate, Functions) {
  // All three times lie before kNow by about a minute, three days and more than a year. The third
  // item has no tags and a name of wide characters.
  Value data = Value::parse(R"({"data":[
    {"id":"ws-1","attributes":{"name":"alpha","tags":["a","b"],"at":"2024-03-10T11:58:30Z"}},
    {"id":"ws-22","attributes":{"name":"a-much-longer-name","tags":[],"at":"2024-03-07T12:00:00+02:00"}},
    {"id":"ws-333","attributes":{"name":"日本語の名前です","at":"2023-01-01T00:00:00.5Z"}}]})");
  struct Case {
    std::string name, tmpl, want;
  };
  const std::vector<Case> cases = {
      {"join", R"({{join ", " (index .data 0).attributes.tags}})", "a, b"},
      {"join an empty list", R"({{join "," (index .data 1).attributes.tags}}.)", "."},
      {"pluck", R"({{pluck "id" .data | join " "}})", "ws-1 ws-22 ws-333"},
      {"pluck a missing key", R"({{pluck "nothing" .data}})", "[<nil> <nil> <nil>]"},
      {"truncate", R"({{range .data}}{{truncate 8 .attributes.name}}|{{end}})", "alpha|a-muc...|日本...|"},
      {"truncate narrow", R"({{truncate 2 "abcdef"}})", "ab"},
      {"timeago", R"({{range .data}}{{timeago .attributes.at}}|{{end}})",
       "1 minute ago|3 days ago|1 year ago|"},
      {"timeago ahead", R"({{timeago "2024-03-10T15:00:00Z"}})", "in 3 hours"},
      {"timeago of nothing", R"({{timeago .missing}})", "<no value>"},
      {"color off", R"({{color "green+bold" "ok"}})", "ok"},
      {"tablerow at the end", R"({{range .data}}{{tablerow .id .attributes.name}}{{end}}-)",
       "-ws-1    alpha\nws-22   a-much-longer-name\nws-333  日本語の名前です\n"},
      {"tablerender", R"({{tablerow "x" "1"}}{{tablerow "yyy" "2"}}{{tablerender}}{{tablerow "z" "3"}}end)",
       "x    1\nyyy  2\nendz  3\n"},
      {"cells keep to their line", R"({{tablerow "a\tb" "c\nd"}})", "a b  c d\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = render(c.tmpl, data);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.text, c.want);
  }
}

// Named, hex and numbered styles all print escapes under TrueColor. Under Ascii only the text
// remains.
TEST(OutputTemplate, ColourOnlyWhenOn) {
  auto on = render(R"({{color "red" "x"}}{{color "#00ff00+underline" "y"}}{{color "214" "z"}})", Value::object(),
                   iostreams::Profile::TrueColor);
  EXPECT_EQ(on.err, "");
  EXPECT_NE(on.text.find("\x1b["), std::string::npos);
  EXPECT_NE(on.text.find('x'), std::string::npos);
  auto off = render(R"({{color "red" "x"}}{{color "#00ff00+underline" "y"}}{{color "214" "z"}})", Value::object());
  EXPECT_EQ(off.text, "xyz");
}

TEST(OutputTemplate, ErrorsNameTheirPosition) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{{.a}}\n{{nosuch}}", "template: output:2:"},
      {"{{join \",\" .a}}", "join: expected a list"},
      {"{{timeago \"yesterday\"}}", "timeago: \"yesterday\" is not an RFC 3339 time"},
      {"{{timeago \"2024-02-30T25:00:00Z\"}}", "is not an RFC 3339 time"},
      {"{{color \"mauve\" \"x\"}}", "color: unknown style \"mauve\""},
      {"{{truncate \"x\" \"y\"}}", "truncate: expected a whole number"},
      {"{{tablerender 1}}", "wrong number of args for tablerender"},
  };
  for (const auto& [tmpl, want] : cases) {
    SCOPED_TRACE(tmpl);
    auto r = render(tmpl, Value::parse(R"({"a":"text"})"));
    EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("template: output:"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace draxl::format
