// --template: JSON results rendered through the text-template engine, with
// functions for shaping lists, times, colours and tables.
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>

#include "lib/strfmt/strfmt.h"
#include "lib/tabwriter/tabwriter.h"
#include "lib/template/template.h"
#include "lib/text/text.h"
#include "pkg/format/format.h"

namespace draxl::format {

using strfmt::Sprintf;

namespace {

using R = errors::Result<tmpl::Value>;
using TimePoint = std::chrono::system_clock::time_point;

// The message reads as the function name, a colon and the text, as in "join: expected a list, got
// …".
errors::Error fail(std::string_view fn, const std::string& msg) {
  return errors::New(Sprintf("%s: %s", fn, msg));
}

// A whole number from a template argument (literals are integers, JSON
// numbers doubles).
errors::Result<long long> wholeNumber(std::string_view fn, const tmpl::Value& v) {
  // A double passes only when it is finite, whole and under 1e15 in magnitude, where conversion to
  // long long is exact. So 3.0 gives 3 and 3.5 fails.
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && std::trunc(d) == d && std::abs(d) < 1e15) return static_cast<long long>(d);
  }
  return errors::Fail(fail(fn, "expected a whole number, got " + tmpl::Text(v)));
}

// "2024-05-01T12:30:00Z", with optional fractional seconds and an offset
// such as "+02:00" instead of "Z".
std::optional<TimePoint> parseRFC3339(std::string_view s) {
  // Reads exactly n decimal digits starting at position at, and fails when the text is too short
  // or a character is not a digit.
  auto digits = [&](std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int year, mon, day, hour, min, sec;
  if (!digits(0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(5, 2, mon) || s[7] != '-' ||
      !digits(8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(11, 2, hour) || s[13] != ':' ||
      !digits(14, 2, min) || s[16] != ':' || !digits(17, 2, sec))
    return std::nullopt;
  // Only ranges are checked. Day 31 of a short month or second 60 is left to timegm, which rolls
  // it into the next day or minute.
  if (mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 60) return std::nullopt;
  std::size_t i = 19;
  std::chrono::nanoseconds frac{0};
  if (i < s.size() && s[i] == '.') {
    // Fraction digits are weighted from 100,000,000 ns down: ".5" gives 500,000,000 ns and ".25"
    // gives 250,000,000. Digits past the ninth reach weight 0 and are ignored.
    long long scale = 100'000'000, n = 0;
    std::size_t start = ++i;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10)
      if (scale > 0) n += (s[i] - '0') * scale;
    if (i == start) return std::nullopt;
    frac = std::chrono::nanoseconds(n);
  }
  int offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    // The offset must be exactly "hh:mm". "+02:00" gives 7200 seconds, which is subtracted below
    // to reach UTC, so 12:30+02:00 becomes 10:30Z.
    if (!digits(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(i + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = (s[i] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  // timegm, a POSIX extension, reads the fields as UTC regardless of the local zone.
  auto t = std::chrono::system_clock::from_time_t(timegm(&tm)) - std::chrono::seconds(offset);
  return std::chrono::time_point_cast<TimePoint::duration>(t + frac);
}

// Returns whole units, rounded down, of the largest unit that fits, taking a month as 30 days and
// a year as 365. For example, 90 seconds ago gives "1 minute ago", and 7,200 seconds ahead gives
// "in 2 hours". Anything under a minute has its own wording, so the loop always finds a unit.
std::string relativeTime(TimePoint t, TimePoint now) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - t).count();
  bool future = secs < 0;
  long long d = future ? -secs : secs;
  if (d < 60) return future ? "in less than a minute" : "less than a minute ago";
  struct Unit {
    long long seconds;
    const char* name;
  };
  static const Unit units[] = {{31'536'000, "year"}, {2'592'000, "month"}, {86'400, "day"}, {3'600, "hour"}, {60, "minute"}};
  for (const auto& u : units) {
    if (d < u.seconds) continue;
    long long n = d / u.seconds;
    std::string amount = Sprintf("%d %s%s", n, u.name, n == 1 ? "" : "s");
    return future ? "in " + amount : amount + " ago";
  }
  return "";
}

// "red", "#FF8800" or a palette number, with "+bold", "+underline",
// "+italic" or "+faint" added, such as "green+bold".
errors::Result<std::string> styled(const iostreams::ColorScheme& cs, std::string_view style, std::string text) {
  static const std::pair<const char*, const char*> named[] = {
      {"red", "#E52228"},  {"green", "#008A22"},   {"orange", "#BB5A00"}, {"yellow", "#FFD814"},
      {"gray", "#C2C5CB"}, {"grey", "#C2C5CB"},    {"purple", "#7B5AF0"}, {"lightgreen", "#73DACA"},
      {"white", "7"},      {"black", "0"},
  };
  iostreams::String out = cs.MakeString(std::move(text));
  std::size_t start = 0;
  // After the last word, start moves one past the end, which ends the loop. Using <= lets a
  // trailing '+' yield an empty last word.
  while (start <= style.size()) {
    auto plus = style.find('+', start);
    std::string_view word = style.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    start = plus == std::string_view::npos ? style.size() + 1 : plus + 1;
    if (word == "bold" || word == "b") {
      out = out.Bold();
    } else if (word == "underline" || word == "u") {
      out = out.Underline();
    } else if (word == "italic" || word == "i") {
      out = out.Italic();
    } else if (word == "faint" || word == "f") {
      out = out.Faint();
    } else {
      std::string colour;
      for (const auto& [name, value] : named)
        if (word == name) colour = value;
      bool number = !word.empty() && word.find_first_not_of("0123456789") == std::string_view::npos && word.size() <= 3;
      bool hex = word.size() == 7 && word[0] == '#' && word.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string_view::npos;
      if (colour.empty() && (number || hex)) colour = std::string(word);
      if (colour.empty()) return errors::Fail(fail("color", Sprintf("unknown style %q", word)));
      out = out.Color(cs.RGB(colour));
    }
  }
  return out.str();
}

// A cell keeps to its line and column.
std::string cell(const tmpl::Value& v) {
  std::string s = tmpl::Text(v);
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

// Rows collected by tablerow, aligned when rendered.
struct Table {
  std::string rows;
  std::string Render() {
    std::string out = tabwriter::Align(rows, tabwriter::Options{0, 2, ' '});
    rows.clear();
    return out;
  }
};

// now is captured by value, so every timeago call in one render measures from the same instant.
tmpl::FuncMap functions(const iostreams::ColorScheme& cs, TimePoint now, std::shared_ptr<Table> table) {
  tmpl::FuncMap m;
  m["join"] = [](tmpl::Call& c) -> R {
    if (auto s = c.Want(2, 2); !s) return errors::Fail(s.error());
    auto sep = c.String(0);
    if (!sep) return errors::Fail(sep.error());
    // A null list, as from a missing field, joins to an empty string.
    if (c.Arg(1).is_null()) return tmpl::Value("");
    if (!c.Arg(1).is_array()) return errors::Fail(fail("join", "expected a list, got " + tmpl::Text(c.Arg(1))));
    std::string out;
    const auto& list = c.Arg(1);
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? *sep : "") + tmpl::Text(list[i]);
    return tmpl::Value(out);
  };
  m["pluck"] = [](tmpl::Call& c) -> R {
    if (auto s = c.Want(2, 2); !s) return errors::Fail(s.error());
    auto key = c.String(0);
    if (!key) return errors::Fail(key.error());
    tmpl::Value out = tmpl::Value::array();
    if (c.Arg(1).is_null()) return out;
    if (!c.Arg(1).is_array()) return errors::Fail(fail("pluck", "expected a list, got " + tmpl::Text(c.Arg(1))));
    for (const auto& e : c.Arg(1)) {
      auto it = e.is_object() ? e.find(*key) : e.end();
      // Elements that are not objects, or that lack the key, give null, so the result stays
      // index-aligned with the input list.
      out.push_back(e.is_object() && it != e.end() ? *it : tmpl::Value());
    }
    return out;
  };
  m["truncate"] = [](tmpl::Call& c) -> R {
    if (auto s = c.Want(2, 2); !s) return errors::Fail(s.error());
    auto width = wholeNumber("truncate", c.Arg(0));
    if (!width) return errors::Fail(width.error());
    if (c.Arg(1).is_null()) return tmpl::Value();
    // The width is clamped to 0..1,048,576 before the int conversion.
    return tmpl::Value(text::Truncate(tmpl::Text(c.Arg(1)), static_cast<int>(std::clamp(*width, 0LL, 1LL << 20))));
  };
  m["timeago"] = [now](tmpl::Call& c) -> R {
    if (auto s = c.Want(1, 1); !s) return errors::Fail(s.error());
    // A null time gives null rather than an error.
    if (c.Arg(0).is_null()) return tmpl::Value();
    auto text = c.String(0);
    if (!text) return errors::Fail(text.error());
    auto t = parseRFC3339(*text);
    if (!t) return errors::Fail(fail("timeago", Sprintf("%q is not an RFC 3339 time", *text)));
    return tmpl::Value(relativeTime(*t, now));
  };
  m["color"] = [cs](tmpl::Call& c) -> R {
    if (auto s = c.Want(2, 2); !s) return errors::Fail(s.error());
    auto style = c.String(0);
    if (!style) return errors::Fail(style.error());
    auto out = styled(cs, *style, tmpl::Text(c.Arg(1)));
    if (!out) return errors::Fail(out.error());
    return tmpl::Value(*out);
  };
  // Takes any number of arguments, joins them with tabs into one row, and returns an empty string.
  // The row shows only when the table is rendered.
  m["tablerow"] = [table](tmpl::Call& c) -> R {
    std::string row;
    for (std::size_t i = 0; i < c.Size(); ++i) row += (i ? "\t" : "") + cell(c.Arg(i));
    table->rows += row + "\n";
    return tmpl::Value("");
  };
  m["tablerender"] = [table](tmpl::Call& c) -> R {
    if (auto s = c.Want(0, 0); !s) return errors::Fail(s.error());
    return tmpl::Value(table->Render());
  };
  return m;
}

}  // namespace

errors::Result<std::string> RenderOutputTemplate(std::string_view text, const Value& data,
                                                 const iostreams::ColorScheme& cs, TimePoint now) {
  // One table per render, shared with tablerow and tablerender through the function map.
  auto table = std::make_shared<Table>();
  tmpl::Template t("output");
  t.Funcs(functions(cs, now, table));
  if (auto st = t.Parse(text); !st) return errors::Fail(st.error());
  std::string out;
  if (auto st = t.Execute(out, data); !st) return errors::Fail(st.error());
  // Rows not rendered by tablerender close the output.
  return out + table->Render();
}

}  // namespace draxl::format
