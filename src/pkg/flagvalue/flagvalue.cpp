/*
 * Implements the flag value objects declared in flagvalue.h. Text parsers for booleans, integers
 * and durations feed value classes that write straight into the command's variable through a
 * stored pointer, so the target must outlive its value object. ParsedValue pairs a parse function
 * with a show function, letting one template serve both plain targets and optional ones, where the
 * parsed P is converted into T. Counter, SliceValue and MapValue handle flags given more than
 * once; the last two use changed_ so that the first Set discards the default and later ones
 * accumulate.
 */
#include "pkg/flagvalue/flagvalue.h"

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <climits>
#include <optional>

#include "lib/strfmt/strfmt.h"
#include "lib/text/text.h"

namespace draxl::flagvalue {

using strfmt::Errorf;

// Only these exact spellings are accepted, so "yes", "on" or " true" with a leading space all
// fail.
errors::Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return errors::Fail(Errorf("failed to parse %q as a boolean", s));
}

namespace {

// A flag value of type T: `parse` reads the given text (as T or as the P an
// optional T holds), `show` writes the current value for help and completion.
template <class T, class P = T>
class ParsedValue final : public flags::Value {
 public:
  using Parse = errors::Result<P> (*)(std::string_view);
  using Show = std::string (*)(const T&);
  // The default is stored into the target here and nowhere else, so String reports whatever the
  // target currently holds.
  ParsedValue(T* t, T def, const char* type, Parse parse, Show show) : t_(t), type_(type), parse_(parse), show_(show) {
    *t_ = std::move(def);
  }
  // A failed parse returns before the assignment, leaving the target's previous value in place.
  errors::Status Set(std::string_view text) override {
    auto v = parse_(text);
    if (!v) return errors::Fail(v.error());
    *t_ = T(std::move(*v));
    return {};
  }
  std::string String() const override { return show_(*t_); }
  std::string Type() const override { return type_; }

 private:
  T* t_;
  const char* type_;
  Parse parse_;
  Show show_;
};

std::string showBool(bool b) { return b ? "true" : "false"; }
errors::Result<std::string> parseString(std::string_view t) { return std::string(t); }

// The sign is stripped by hand because from_chars into an unsigned type rejects it. "+-5" fails
// because after the sign the first character must be a digit. Trailing white space fails the end
// check: " 12 " is refused.
errors::Result<int> ScanInt(std::string_view text) {
  std::string_view s = text;
  // Leading white space is skipped, as integer scanning usually does.
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  if (s.empty()) return errors::Fail(errors::New("unexpected EOF"));
  std::string_view digits = s;
  bool neg = false;
  if (digits[0] == '+' || digits[0] == '-') {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits[0] < '0' || digits[0] > '9') return errors::Fail(errors::New("expected integer"));
  unsigned long long v = 0;
  // On overflow from_chars still consumes every digit, so the end check passes and the
  // out-of-range test below reports it instead.
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // "12abc" is not a number: refuse it instead of silently taking 12.
  if (p != digits.data() + digits.size()) return errors::Fail(errors::New("expected integer"));
  // The negative side allows one more: "-2147483648" gives v = 2147483648, which equals the limit
  // INT_MAX + 1 and is accepted, while "2147483648" exceeds INT_MAX and fails.
  unsigned long long limit = neg ? static_cast<unsigned long long>(INT_MAX) + 1 : INT_MAX;
  if (ec == std::errc::result_out_of_range || v > limit)
    return errors::Fail(Errorf("parsing %q: value out of range", s));
  return neg ? static_cast<int>(-static_cast<long long>(v)) : static_cast<int>(v);
}

class CounterValue final : public flags::Value {
 public:
  // The target is reset to 0 on construction; Set ignores its text and only counts calls.
  explicit CounterValue(int* t) : t_(t) { *t_ = 0; }
  errors::Status Set(std::string_view) override {
    ++*t_;
    return {};
  }
  std::string String() const override { return std::to_string(*t_); }
  std::string Type() const override { return "int"; }

 private:
  int* t_;
};

}  // namespace

// Each number must be followed by a unit, so a bare "5" fails and only the literal "0" is allowed
// without one. "1h30m" sums 3600000 and 1800000 to 5400000 ms. A minus sign is never a digit, so
// negative durations are refused.
errors::Result<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  auto invalid = [&] {
    return errors::Fail(Errorf("invalid duration %q: give a number and a unit (ms, s, m or h), such as 30s, 5m or 1h30m",
                               text));
  };
  std::string_view s = text;
  if (s == "0") return std::chrono::milliseconds(0);
  if (s.empty()) return invalid();
  double total = 0;
  while (!s.empty()) {
    std::size_t n = 0;
    while (n < s.size() && ((s[n] >= '0' && s[n] <= '9') || s[n] == '.')) ++n;
    std::string number(s.substr(0, n));
    // Rejects an empty number, a lone "." and numbers with two dots such as "1.2.3".
    if (number.empty() || number == "." || std::count(number.begin(), number.end(), '.') > 1) return invalid();
    s.remove_prefix(n);
    double unit = 0;
    // "ms" must be tested before "m": otherwise "5ms" would read as 5m and leave "s" with no
    // number, which fails.
    if (s.starts_with("ms")) {
      unit = 1;
      s.remove_prefix(2);
    } else if (s.starts_with("s")) {
      unit = 1000;
      s.remove_prefix(1);
    } else if (s.starts_with("m")) {
      unit = 60000;
      s.remove_prefix(1);
    } else if (s.starts_with("h")) {
      unit = 3600000;
      s.remove_prefix(1);
    } else {
      return invalid();
    }
    total += std::strtod(number.c_str(), nullptr) * unit;
  }
  // Far beyond any wait a person means; also keeps the count in range.
  if (total > 1e12) return invalid();
  // Rounds half up to whole milliseconds: "2.5ms" becomes 3.
  return std::chrono::milliseconds(static_cast<long long>(total + 0.5));
}

// The target starts empty, and the show function returns "" while it is unset, so no default is
// displayed.
std::shared_ptr<flags::Value> Duration(std::optional<std::chrono::milliseconds>* target) {
  using D = std::optional<std::chrono::milliseconds>;
  return std::make_shared<ParsedValue<D, std::chrono::milliseconds>>(
      target, std::nullopt, "duration", ParseDuration,
      [](const D& d) { return d ? strfmt::FormatDuration(*d) : std::string(); });
}

std::shared_ptr<flags::Value> String(std::string* target, std::string def) {
  return std::make_shared<ParsedValue<std::string>>(target, std::move(def), "string", parseString,
                                                    [](const std::string& s) { return s; });
}
std::shared_ptr<flags::Value> Bool(bool* target, bool def) {
  return std::make_shared<ParsedValue<bool>>(target, def, "bool", ParseBool, [](const bool& b) { return showBool(b); });
}
std::shared_ptr<flags::Value> Int(int* target, int def) {
  return std::make_shared<ParsedValue<int>>(target, def, "int", ScanInt,
                                            [](const int& n) { return std::to_string(n); });
}
// String shows "" both when the target is unset and when it was set to an empty string.
std::shared_ptr<flags::Value> OptionalString(std::optional<std::string>* target, std::optional<std::string> def) {
  using S = std::optional<std::string>;
  return std::make_shared<ParsedValue<S, std::string>>(target, std::move(def), "string", parseString,
                                                       [](const S& s) { return s.value_or(""); });
}
std::shared_ptr<flags::Value> OptionalBool(std::optional<bool>* target, std::optional<bool> def) {
  using B = std::optional<bool>;
  return std::make_shared<ParsedValue<B, bool>>(target, def, "bool", ParseBool,
                                                [](const B& b) { return b ? showBool(*b) : std::string(); });
}
std::shared_ptr<flags::Value> Counter(int* target) { return std::make_shared<CounterValue>(target); }

SliceValue::SliceValue(std::vector<std::string>* target, std::vector<std::string> def) : target_(target) {
  *target_ = std::move(def);
}

// With default [a], giving "b,c" and then "d" yields [b,c,d].
errors::Status SliceValue::Set(std::string_view text) {
  auto pieces = text::Split(text, ',');
  if (!changed_) *target_ = std::move(pieces);
  else target_->insert(target_->end(), pieces.begin(), pieces.end());
  changed_ = true;
  return {};
}

std::string SliceValue::String() const {
  std::string out = "[";
  for (std::size_t i = 0; i < target_->size(); ++i) out += (i ? "," : "") + (*target_)[i];
  return out + "]";
}

// Neither Replace nor Append sets changed_, so a later first Set still discards what they wrote.
errors::Status SliceValue::Replace(const std::vector<std::string>& items) {
  *target_ = items;
  return {};
}

errors::Status SliceValue::Append(std::string_view item) {
  target_->emplace_back(item);
  return {};
}

std::shared_ptr<SliceValue> StringSlice(std::vector<std::string>* target, std::vector<std::string> def) {
  return std::make_shared<SliceValue>(target, std::move(def));
}

MapValue::MapValue(std::map<std::string, std::string>* target, std::map<std::string, std::string> def)
    : target_(target) {
  *target_ = std::move(def);
}

// Splitting at the first "=" makes "a=b=c" key a with value "b=c". Text without "=" fails and
// leaves both the map and changed_ untouched.
errors::Status MapValue::Set(std::string_view text) {
  auto eq = text.find('=');
  if (eq == std::string_view::npos) return errors::Fail(Errorf("expected key=value, got %q", text));
  if (!changed_) target_->clear();
  (*target_)[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
  changed_ = true;
  return {};
}

// Pairs come out in the map's key order, not the order they were given.
std::string MapValue::String() const {
  std::string out = "[";
  bool first = true;
  for (auto& [k, v] : *target_) {
    out += (first ? "" : ",") + k + "=" + v;
    first = false;
  }
  return out + "]";
}

std::shared_ptr<MapValue> StringMap(std::map<std::string, std::string>* target,
                                    std::map<std::string, std::string> def) {
  return std::make_shared<MapValue>(target, std::move(def));
}

}  // namespace draxl::flagvalue
