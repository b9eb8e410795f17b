/*
 * Implements exact decimal numbers and the dynamic values built from them. A finite Number is a
 * sign, a digit string with no leading or trailing zeros, and a power-of-ten exponent; a separate
 * flag marks the two infinities. Arithmetic lines up exponents and then runs schoolbook
 * digit-string helpers, and Make normalizes each result and checks the exponent window. A Value is
 * a tagged union whose tuple and object payloads sit behind shared pointers to const containers.
 * The conversions and RenderJSON read values by kind, and RenderJSON recurses through tuples and
 * objects.
 */
#include "lib/kdn/value.h"

#include <algorithm>

#include "lib/strfmt/strfmt.h"

namespace draxl::kdn {

namespace {

// Unsigned magnitudes as decimal digit strings, most significant first.
std::string stripLeading(std::string s) {
  // An all-zero or empty input becomes the empty string, which these helpers use for zero: "007"
  // becomes "7" and "000" becomes "".
  std::size_t i = 0;
  while (i < s.size() && s[i] == '0') ++i;
  return s.substr(i);
}

int cmpMag(const std::string& a, const std::string& b) {
  // The inputs carry no leading zeros, so a longer string is larger. Strings of equal length
  // compare in numeric order through plain character comparison.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string addMag(const std::string& a, const std::string& b) {
  std::string r;
  int carry = 0;
  // Adds from the least significant digit and keeps looping while a carry is left. For "95" + "7":
  // 5+7 gives '2' carry 1, then 9+1 gives '0' carry 1, then the carry gives '1', and the reversed
  // result is "102".
  for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
    int d = carry;
    if (i < a.size()) d += a[a.size() - 1 - i] - '0';
    if (i < b.size()) d += b[b.size() - 1 - i] - '0';
    r.push_back(char('0' + d % 10));
    carry = d / 10;
  }
  std::reverse(r.begin(), r.end());
  return stripLeading(r);
}

// a >= b
std::string subMag(const std::string& a, const std::string& b) {
  std::string r;
  int borrow = 0;
  // Takes a as the larger magnitude, as noted above. For "100" - "1": 0-1 borrows to give 9, then
  // 0-0-1 gives 9, then 1-1 gives 0, so "099" is stripped to "99".
  for (std::size_t i = 0; i < a.size(); ++i) {
    int d = (a[a.size() - 1 - i] - '0') - borrow;
    if (i < b.size()) d -= b[b.size() - 1 - i] - '0';
    borrow = d < 0;
    if (d < 0) d += 10;
    r.push_back(char('0' + d));
  }
  std::reverse(r.begin(), r.end());
  return stripLeading(r);
}

std::string mulMag(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return "";
  std::vector<int> acc(a.size() + b.size(), 0);
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < b.size(); ++j) acc[i + j + 1] += (a[i] - '0') * (b[j] - '0');
  // Carries move right to left so that each slot ends as a single digit.
  for (std::size_t k = acc.size() - 1; k > 0; --k) {
    acc[k - 1] += acc[k] / 10;
    acc[k] %= 10;
  }
  std::string r;
  for (int d : acc) r.push_back(char('0' + d));
  return stripLeading(r);
}

// Long division: quotient and remainder of a / b (b non-zero).
std::pair<std::string, std::string> divMag(const std::string& a, const std::string& b) {
  std::string q, rem;
  // Brings down one dividend digit at a time. Each quotient digit is found by repeated
  // subtraction, at most nine times, because the remainder stays below b. For 157 / 12 the
  // quotient is "013", stripped to "13", and the remainder is "1". A zero remainder comes back as
  // "".
  for (char c : a) {
    rem.push_back(c);
    rem = stripLeading(rem);
    int d = 0;
    while (cmpMag(rem, b) >= 0) {
      rem = subMag(rem, b);
      ++d;
    }
    q.push_back(char('0' + d));
  }
  return {stripLeading(q), rem};
}

const errors::Error errOutOfRange = errors::New("number is out of the supported range");

}  // namespace

Number Number::FromInt(std::int64_t v) {
  Number n;
  n.neg_ = v < 0;
  // Taking the magnitude in unsigned arithmetic handles the most negative int64 without signed
  // overflow.
  std::uint64_t m = v < 0 ? std::uint64_t(0) - std::uint64_t(v) : std::uint64_t(v);
  // Zero becomes empty digits. normalize then moves trailing zeros into the exponent, so 1200
  // becomes digits "12" with exponent 2.
  n.digits_ = m == 0 ? "" : std::to_string(m);
  n.normalize();
  return n;
}

Number Number::Infinity(bool negative) {
  Number n;
  n.inf_ = negative ? -1 : 1;
  return n;
}

// Gives each finite value a single digits-and-exponent form. Zero has empty digits, exponent 0 and
// no sign, so negative zero cannot arise here.
void Number::normalize() {
  digits_ = stripLeading(digits_);
  while (!digits_.empty() && digits_.back() == '0') {
    digits_.pop_back();
    ++exp_;
  }
  if (digits_.empty()) {
    exp_ = 0;
    neg_ = false;
  }
}

errors::Result<Number> Number::Make(bool neg, std::string digits, std::int64_t exp) {
  Number n;
  n.neg_ = neg;
  n.digits_ = std::move(digits);
  n.exp_ = exp;
  n.normalize();
  if (!n.digits_.empty()) {
    // top is the exponent just above the most significant digit, so digits "12" with exponent 5
    // give top 7. Zero skips the window check.
    std::int64_t top = n.exp_ + std::int64_t(n.digits_.size());
    if (top > kMaxExponent || n.exp_ < -kMaxExponent) return errors::Fail(errOutOfRange);
  }
  return n;
}

std::optional<Number> Number::Parse(std::string_view t, bool allowSign) {
  bool neg = false;
  std::size_t i = 0;
  // A sign is accepted only when allowSign is set. A digit must come before the point and after
  // it, so ".5" and "5." are both rejected.
  if (allowSign && i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  auto isDigit = [&](std::size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; };
  if (!isDigit(i)) return std::nullopt;
  std::string digits;
  std::int64_t exp = 0;
  while (isDigit(i)) digits.push_back(t[i++]);
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!isDigit(i)) return std::nullopt;
    while (isDigit(i)) {
      digits.push_back(t[i++]);
      // Each fraction digit lowers the exponent by one, so "12.34" becomes digits "1234" with
      // exponent -2.
      --exp;
    }
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) eneg = t[i++] == '-';
    if (!isDigit(i)) return std::nullopt;
    std::int64_t e = 0;
    while (isDigit(i)) {
      // Exponent digits are still consumed after e passes a billion, but e stops growing, so it
      // cannot overflow. Make then tests the capped value against the window.
      if (e < 1'000'000'000) e = e * 10 + (t[i] - '0');
      ++i;
    }
    exp += eneg ? -e : e;
  }
  // Any text left after the number rejects the whole input.
  if (i != t.size()) return std::nullopt;
  if (digits.size() > 100'000) return std::nullopt;
  auto n = Make(neg, std::move(digits), exp);
  // An out-of-range number is reported the same way as bad syntax.
  if (!n) return std::nullopt;
  return *n;
}

std::optional<std::int64_t> Number::ToInt64() const {
  if (!IsInteger()) return std::nullopt;
  if (digits_.empty()) return 0;
  // At most 18 digits in total keeps the value below 10^18, so neither stoll nor the scaling loop
  // can overflow. Values with 19 digits are refused even when they would fit.
  if (std::int64_t(digits_.size()) + exp_ > 18) return std::nullopt;
  std::int64_t v = std::stoll(digits_);
  for (std::int64_t k = 0; k < exp_; ++k) v *= 10;
  return neg_ ? -v : v;
}

std::string Number::Text() const {
  if (inf_) return inf_ > 0 ? "+Inf" : "-Inf";
  if (digits_.empty()) return "0";
  std::string r = neg_ ? "-" : "";
  // Digits "1234" with exponent 2 give "123400". With exponent -2, intLen is 2 and the text is
  // "12.34". With exponent -6, intLen is -2 and the text is "0.001234".
  if (exp_ >= 0) return r + digits_ + std::string(std::size_t(exp_), '0');
  std::int64_t intLen = std::int64_t(digits_.size()) + exp_;
  if (intLen > 0) return r + digits_.substr(0, std::size_t(intLen)) + "." + digits_.substr(std::size_t(intLen));
  return r + "0." + std::string(std::size_t(-intLen), '0') + digits_;
}

Number Number::Negate() const {
  Number n = *this;
  if (inf_) n.inf_ = -inf_;
  else if (!digits_.empty()) n.neg_ = !neg_;
  return n;
}

errors::Result<Number> Number::Add(const Number& o) const {
  if (inf_ || o.inf_) {
    if (inf_ && o.inf_ && inf_ != o.inf_) return errors::Fail(errors::New("can't add infinities of opposite sign"));
    return inf_ ? *this : o;
  }
  if (digits_.empty()) return o;
  if (o.digits_.empty()) return *this;
  // Both operands are lined up on the smaller exponent by appending zeros. For 1.5 + 20, the pairs
  // ("15",-1) and ("2",1) become "15" and "200", and their sum "215" at exponent -1 is 21.5.
  std::int64_t e = std::min(exp_, o.exp_);
  std::string a = digits_ + std::string(std::size_t(exp_ - e), '0');
  std::string b = o.digits_ + std::string(std::size_t(o.exp_ - e), '0');
  if (neg_ == o.neg_) return Make(neg_, addMag(a, b), e);
  int c = cmpMag(a, b);
  // Equal magnitudes with opposite signs give the canonical zero.
  if (c == 0) return Number();
  if (c > 0) return Make(neg_, subMag(a, b), e);
  return Make(o.neg_, subMag(b, a), e);
}

errors::Result<Number> Number::Sub(const Number& o) const { return Add(o.Negate()); }

errors::Result<Number> Number::Mul(const Number& o) const {
  if (inf_ || o.inf_) {
    // Zero times infinity fails. Otherwise the sign of the infinite product comes from the signs
    // of both operands.
    if (IsZero() || o.IsZero()) return errors::Fail(errors::New("can't multiply zero by infinity"));
    return Infinity(IsNegative() != o.IsNegative());
  }
  // mulMag returns "" when either side is zero, so Make yields zero.
  return Make(neg_ != o.neg_, mulMag(digits_, o.digits_), exp_ + o.exp_);
}

errors::Result<Number> Number::Div(const Number& o) const {
  if (inf_ && o.inf_) return errors::Fail(errors::New("can't divide infinity by infinity"));
  if (inf_) return Infinity(IsNegative() != o.IsNegative());
  // A finite number divided by an infinity is zero. A non-zero number divided by zero is an
  // infinity with the dividend's sign.
  if (o.inf_) return Number();
  if (o.digits_.empty()) {
    if (digits_.empty()) return errors::Fail(errors::New("can't divide zero by zero"));
    return Infinity(neg_);
  }
  if (digits_.empty()) return Number();
  // Scale the dividend so the quotient carries enough significant digits.
  std::int64_t k = std::int64_t(kDivisionDigits) + std::int64_t(o.digits_.size()) - std::int64_t(digits_.size());
  if (k < 0) k = 0;
  auto [q, r] = divMag(digits_ + std::string(std::size_t(k), '0'), o.digits_);
  // Extra quotient digits are cut off rather than rounded, and the remainder is dropped. Lowering
  // k by the same count keeps the scale correct.
  if (q.size() > kDivisionDigits) {
    std::int64_t drop = std::int64_t(q.size() - kDivisionDigits);
    q.resize(kDivisionDigits);
    k -= drop;
  }
  return Make(neg_ != o.neg_, q, exp_ - o.exp_ - k);
}

errors::Result<Number> Number::Mod(const Number& o) const {
  if (inf_ || o.IsZero()) return errors::Fail(errors::New("can't compute a remainder of infinity or by zero"));
  // A finite value modulo an infinity is the value itself.
  if (o.inf_) return *this;
  if (digits_.empty()) return Number();
  // The remainder of truncated division; it takes the dividend's sign.
  std::int64_t e = std::min(exp_, o.exp_);
  std::string a = digits_ + std::string(std::size_t(exp_ - e), '0');
  std::string b = o.digits_ + std::string(std::size_t(o.exp_ - e), '0');
  auto [q, r] = divMag(a, b);
  return Make(neg_, r, e);
}

int Number::Compare(const Number& o) const {
  // Infinities compare by their sign flag. A finite value has flag 0, so it sorts between -Inf and
  // +Inf. Finite values compare by the sign of their exact difference.
  if (inf_ || o.inf_) return inf_ == o.inf_ ? 0 : (inf_ < o.inf_ ? -1 : 1);
  auto d = Sub(o);
  if (!d) return 0;  // not reachable inside the window
  if (d->digits_.empty()) return 0;
  return d->neg_ ? -1 : 1;
}

std::string KindName(Kind k) {
  switch (k) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Tuple: return "tuple";
    case Kind::Object: return "object";
  }
  return "unknown";
}

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.b_ = b;
  return v;
}
Value Value::Num(Number n) {
  Value v;
  v.kind_ = Kind::Number;
  v.n_ = std::move(n);
  return v;
}
Value Value::Str(std::string s) {
  Value v;
  v.kind_ = Kind::String;
  v.s_ = std::move(s);
  return v;
}
Value Value::Tuple(std::vector<Value> elems) {
  Value v;
  v.kind_ = Kind::Tuple;
  v.elems_ = std::make_shared<const std::vector<Value>>(std::move(elems));
  return v;
}
Value Value::Object(std::map<std::string, Value> attrs) {
  Value v;
  v.kind_ = Kind::Object;
  v.attrs_ = std::make_shared<const std::map<std::string, Value>>(std::move(attrs));
  return v;
}

const std::vector<Value>& Value::Elements() const {
  // Kinds other than tuple get a shared empty vector, so callers can iterate any value.
  static const std::vector<Value> empty;
  return elems_ ? *elems_ : empty;
}
const std::map<std::string, Value>& Value::Attributes() const {
  static const std::map<std::string, Value> empty;
  return attrs_ ? *attrs_ : empty;
}

bool Value::Equals(const Value& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::Null: return true;
    case Kind::Bool: return b_ == o.b_;
    case Kind::Number: return n_ == o.n_;
    case Kind::String: return s_ == o.s_;
    case Kind::Tuple: {
      const auto &a = Elements(), &b = o.Elements();
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!a[i].Equals(b[i])) return false;
      return true;
    }
    case Kind::Object: {
      const auto &a = Attributes(), &b = o.Attributes();
      if (a.size() != b.size()) return false;
      // std::map keeps its keys sorted, so equal objects line up pair by pair when both are walked
      // in step.
      for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
        if (ia->first != ib->first || !ia->second.Equals(ib->second)) return false;
      return true;
    }
  }
  return false;
}

// Tuples and objects have no string form and fail.
errors::Result<std::string> ToString(const Value& v) {
  switch (v.kind()) {
    case Kind::String: return v.AsString();
    case Kind::Number:
      // An infinity has no decimal text to stand for it.
      if (v.AsNumber().IsInf()) return errors::Fail(errors::New("a string is required, but the number is infinite"));
      return v.AsNumber().Text();
    case Kind::Bool: return std::string(v.AsBool() ? "true" : "false");
    case Kind::Null: return errors::Fail(errors::New("a string is required, but the value is null"));
    default: return errors::Fail(errors::New("a string is required"));
  }
}

// Only the exact strings "true", "1", "false" and "0" convert. "TRUE" or "False" fail with a hint
// naming the lowercase spelling, and numbers are not accepted.
errors::Result<bool> ToBool(const Value& v) {
  if (v.kind() == Kind::Bool) return v.AsBool();
  if (v.kind() == Kind::String) {
    const auto& s = v.AsString();
    if (s == "true" || s == "1") return true;
    if (s == "false" || s == "0") return false;
    std::string lower;
    for (char c : s) lower.push_back(char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    if (lower == "true" || lower == "false")
      return errors::Fail(errors::New(strfmt::Sprintf("a bool is required; to convert from string, use lowercase %q", lower)));
  }
  return errors::Fail(errors::New("a bool is required"));
}

errors::Result<Number> ToNumber(const Value& v) {
  if (v.kind() == Kind::Number) return v.AsNumber();
  if (v.kind() == Kind::String) {
    // Strings are parsed with a sign allowed, so "-1.5e3" converts.
    if (auto n = Number::Parse(v.AsString(), true)) return *n;
  }
  return errors::Fail(errors::New("a number is required"));
}

std::string QuoteJSON(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string r = "\"";
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        r += '\\';
        r.push_back(char(c));
      } else if (c == '\n' || c == '\r' || c == '\t') {
        r += '\\';
        r.push_back(strfmt::EscapeLetter(char(c)));
      } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        r += "\\u00";
        r.push_back(hex[c >> 4]);
        r.push_back(hex[c & 15]);
      } else {
        r.push_back(char(c));
      }
      ++i;
      continue;
    }
    // Copy one valid UTF-8 sequence; replace an invalid byte.
    int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    bool ok = len > 0 && i + std::size_t(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + std::size_t(k)]) & 0xC0) == 0x80;
    if (!ok) {
      r += "\\ufffd";
      ++i;
      continue;
    }
    std::string_view seq = s.substr(i, std::size_t(len));
    // The line and paragraph separator characters are escaped even though they are valid UTF-8.
    if (seq == "\xE2\x80\xA8") r += "\\u2028";
    else if (seq == "\xE2\x80\xA9") r += "\\u2029";
    else r += seq;
    i += std::size_t(len);
  }
  r += "\"";
  return r;
}

// Output has no whitespace, and object keys come out in the map's sorted order. The first element
// that fails, such as an infinity, aborts the whole rendering with that error.
errors::Result<std::string> RenderJSON(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return std::string("null");
    case Kind::Bool: return std::string(v.AsBool() ? "true" : "false");
    case Kind::Number:
      if (v.AsNumber().IsInf()) return errors::Fail(errors::New("cannot serialize infinity as JSON"));
      return v.AsNumber().Text();
    case Kind::String: return QuoteJSON(v.AsString());
    case Kind::Tuple: {
      std::string r = "[";
      bool first = true;
      for (const auto& e : v.Elements()) {
        auto t = RenderJSON(e);
        if (!t) return t;
        if (!first) r += ",";
        first = false;
        r += *t;
      }
      return r + "]";
    }
    case Kind::Object: {
      std::string r = "{";
      bool first = true;
      for (const auto& [k, e] : v.Attributes()) {
        auto t = RenderJSON(e);
        if (!t) return t;
        if (!first) r += ",";
        first = false;
        r += QuoteJSON(k) + ":" + *t;
      }
      return r + "}";
    }
  }
  return std::string("null");
}

}  // namespace draxl::kdn
