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

errors::Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return errors::Fail(Errorf("failed to parse %q as a boolean", s));
}

namespace {

class StringValue final : public flags::Value {
 public:
  StringValue(std::string* t, std::string def) : t_(t) { *t_ = std::move(def); }
  errors::Status Set(std::string_view text) override {
    *t_ = text;
    return {};
  }
  std::string String() const override { return *t_; }
  std::string Type() const override { return "string"; }

 private:
  std::string* t_;
};

class BoolValue final : public flags::Value {
 public:
  BoolValue(bool* t, bool def) : t_(t) { *t_ = def; }
  errors::Status Set(std::string_view text) override {
    auto b = ParseBool(text);
    if (!b) return errors::Fail(b.error());
    *t_ = *b;
    return {};
  }
  std::string String() const override { return *t_ ? "true" : "false"; }
  std::string Type() const override { return "bool"; }

 private:
  bool* t_;
};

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
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // "12abc" is not a number: refuse it instead of silently taking 12.
  if (p != digits.data() + digits.size()) return errors::Fail(errors::New("expected integer"));
  unsigned long long limit = neg ? static_cast<unsigned long long>(INT_MAX) + 1 : INT_MAX;
  if (ec == std::errc::result_out_of_range || v > limit)
    return errors::Fail(Errorf("parsing %q: value out of range", s));
  return neg ? static_cast<int>(-static_cast<long long>(v)) : static_cast<int>(v);
}

class IntValue final : public flags::Value {
 public:
  IntValue(int* t, int def) : t_(t) { *t_ = def; }
  errors::Status Set(std::string_view text) override {
    auto v = ScanInt(text);
    if (!v) return errors::Fail(v.error());
    *t_ = *v;
    return {};
  }
  std::string String() const override { return std::to_string(*t_); }
  std::string Type() const override { return "int"; }

 private:
  int* t_;
};

class OptionalStringValue final : public flags::Value {
 public:
  OptionalStringValue(std::optional<std::string>* t, std::optional<std::string> def) : t_(t) { *t_ = std::move(def); }
  errors::Status Set(std::string_view text) override {
    *t_ = std::string(text);
    return {};
  }
  std::string String() const override { return t_->value_or(""); }
  std::string Type() const override { return "string"; }

 private:
  std::optional<std::string>* t_;
};

class OptionalBoolValue final : public flags::Value {
 public:
  OptionalBoolValue(std::optional<bool>* t, std::optional<bool> def) : t_(t) { *t_ = def; }
  errors::Status Set(std::string_view text) override {
    auto b = ParseBool(text);
    if (!b) return errors::Fail(b.error());
    *t_ = *b;
    return {};
  }
  std::string String() const override { return t_->has_value() ? (**t_ ? "true" : "false") : ""; }
  std::string Type() const override { return "bool"; }

 private:
  std::optional<bool>* t_;
};

class CounterValue final : public flags::Value {
 public:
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

class DurationValue final : public flags::Value {
 public:
  explicit DurationValue(std::optional<std::chrono::milliseconds>* t) : t_(t) { t_->reset(); }
  errors::Status Set(std::string_view text) override {
    auto d = ParseDuration(text);
    if (!d) return errors::Fail(d.error());
    *t_ = *d;
    return {};
  }
  std::string String() const override { return *t_ ? strfmt::FormatDuration(**t_) : ""; }
  std::string Type() const override { return "duration"; }

 private:
  std::optional<std::chrono::milliseconds>* t_;
};

}  // namespace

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
    if (number.empty() || number == "." || std::count(number.begin(), number.end(), '.') > 1) return invalid();
    s.remove_prefix(n);
    double unit = 0;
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
  return std::chrono::milliseconds(static_cast<long long>(total + 0.5));
}

std::shared_ptr<flags::Value> Duration(std::optional<std::chrono::milliseconds>* target) {
  return std::make_shared<DurationValue>(target);
}

std::shared_ptr<flags::Value> String(std::string* target, std::string def) {
  return std::make_shared<StringValue>(target, std::move(def));
}
std::shared_ptr<flags::Value> Bool(bool* target, bool def) { return std::make_shared<BoolValue>(target, def); }
std::shared_ptr<flags::Value> Int(int* target, int def) { return std::make_shared<IntValue>(target, def); }
std::shared_ptr<flags::Value> OptionalString(std::optional<std::string>* target, std::optional<std::string> def) {
  return std::make_shared<OptionalStringValue>(target, std::move(def));
}
std::shared_ptr<flags::Value> OptionalBool(std::optional<bool>* target, std::optional<bool> def) {
  return std::make_shared<OptionalBoolValue>(target, def);
}
std::shared_ptr<flags::Value> Counter(int* target) { return std::make_shared<CounterValue>(target); }

SliceValue::SliceValue(std::vector<std::string>* target, std::vector<std::string> def) : target_(target) {
  *target_ = std::move(def);
}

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

errors::Status MapValue::Set(std::string_view text) {
  auto eq = text.find('=');
  if (eq == std::string_view::npos) return errors::Fail(Errorf("expected key=value, got %q", text));
  if (!changed_) target_->clear();
  (*target_)[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
  changed_ = true;
  return {};
}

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
