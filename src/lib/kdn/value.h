// Typed values of KDN expressions: null, bool, exact decimal numbers,
// strings, tuples and objects (the kinds literals and operators produce
// when no variables or functions exist).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.h"

namespace draxl::kdn {

// An exact decimal: digits * 10^exp, or an infinity. Magnitudes are kept
// within a fixed window so that no input can make a number unboundedly long.
class Number {
 public:
  static constexpr std::int64_t kMaxExponent = 1024;
  // Significant digits kept by division.
  static constexpr std::size_t kDivisionDigits = 155;

  Number() = default;
  static Number FromInt(std::int64_t v);
  static Number Infinity(bool negative);
  // The literal grammar (digits, optional fraction, optional exponent);
  // `allowSign` also accepts a leading "+" or "-" (string conversion).
  // Nothing when the text is not a number or lies outside the window.
  static std::optional<Number> Parse(std::string_view text, bool allowSign = false);

  // Rough work needed by an operation on this number (digits and scale).
  std::size_t Cost() const { return digits_.size() + std::size_t(exp_ < 0 ? -exp_ : exp_); }

  bool IsZero() const { return inf_ == 0 && digits_.empty(); }
  bool IsInf() const { return inf_ != 0; }
  bool IsNegative() const { return inf_ < 0 || (inf_ == 0 && neg_); }
  bool IsInteger() const { return inf_ == 0 && exp_ >= 0; }
  // The value when it is an integer that fits.
  std::optional<std::int64_t> ToInt64() const;

  // Exact decimal text without exponent ("1.5", "1000", "-0.25").
  // Infinities print as "+Inf" / "-Inf".
  std::string Text() const;

  Number Negate() const;
  // Errors on infinities that cancel out or results outside the window.
  errors::Result<Number> Add(const Number& o) const;
  errors::Result<Number> Sub(const Number& o) const;
  errors::Result<Number> Mul(const Number& o) const;
  errors::Result<Number> Div(const Number& o) const;
  errors::Result<Number> Mod(const Number& o) const;

  // -1, 0, 1.
  int Compare(const Number& o) const;
  bool operator==(const Number& o) const { return Compare(o) == 0; }

 private:
  static errors::Result<Number> Make(bool neg, std::string digits, std::int64_t exp);
  void normalize();
  bool neg_ = false;
  std::string digits_;  // most significant first; no leading or trailing zeros; empty is zero
  std::int64_t exp_ = 0;
  int inf_ = 0;
};

enum class Kind { Null, Bool, Number, String, Tuple, Object };

// "null", "bool", "number", "string", "tuple", "object".
std::string KindName(Kind k);

class Value {
 public:
  Value() = default;  // null
  static Value Null() { return Value(); }
  static Value Bool(bool b);
  static Value Num(Number n);
  static Value Str(std::string s);
  static Value Tuple(std::vector<Value> elems);
  static Value Object(std::map<std::string, Value> attrs);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  bool AsBool() const { return b_; }
  const Number& AsNumber() const { return n_; }
  const std::string& AsString() const { return s_; }
  const std::vector<Value>& Elements() const;
  const std::map<std::string, Value>& Attributes() const;

  bool Equals(const Value& o) const;

 private:
  Kind kind_ = Kind::Null;
  bool b_ = false;
  Number n_;
  std::string s_;
  std::shared_ptr<const std::vector<Value>> elems_;
  std::shared_ptr<const std::map<std::string, Value>> attrs_;
};

// Conversions as attribute decoding and operators apply them; the error
// text is the reason ("a bool is required", "a number is required", ...).
errors::Result<std::string> ToString(const Value& v);
errors::Result<bool> ToBool(const Value& v);
errors::Result<Number> ToNumber(const Value& v);

// Compact JSON text: object keys in byte order, "<", ">" and "&" escaped,
// numbers exact without exponent. Fails for infinities.
errors::Result<std::string> RenderJSON(const Value& v);

// A JSON string literal with the escapes RenderJSON uses.
std::string QuoteJSON(std::string_view s);

}  // namespace draxl::kdn
