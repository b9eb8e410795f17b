/*
 * Turns JSON text into Value trees and back. Parse feeds either the simdjson walk or nlohmann's
 * SAX parser into one Builder. The Builder keeps a stack of reusable frames and makes objects
 * whose keys ascend, keeping the last of any duplicate keys; integers beyond 64 bits become binary
 * values with a private subtype. Syntax errors are rewritten as a line, a column and a plain
 * reason. Encode writes a Value back out, and CheckEncodable and Reparse let callers check a value
 * or normalise it to what a round trip gives.
 */
#include "lib/jsonenc/jsonenc.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>
#include <nlohmann/json.hpp>

#include "lib/jsonenc/events.h"

namespace draxl::jsonenc {
namespace {

// Binary values never come out of JSON text, so one with this subtype can
// stand for an integer longer than 64 bits.
constexpr std::uint8_t kBigIntegerSubtype = 0xB1;

// The parser's message, in plain words: what was wrong ("invalid literal",
// "unexpected end of input") or what had to come next ("expected ',' or
// '}'"). The message reads "... syntax error while parsing CONTEXT - WHAT;
// last read: '...'; expected TOKEN".
std::string plainReason(std::string_view what) {
  // Example: "... syntax error while parsing array - unexpected ','; expected ']'" yields context
  // "array", then what "unexpected ','" and expected "']'", and so "expected ',' or ']'". The
  // offsets 13 and 14 are the lengths of "syntax error " and "while parsing ".
  auto se = what.find("syntax error ");
  if (se == std::string_view::npos) return "not valid JSON";
  what.remove_prefix(se + 13);
  std::string_view context;
  if (what.starts_with("while parsing ")) {
    auto dash = what.find(" - ");
    if (dash != std::string_view::npos) context = what.substr(14, dash - 14);
  }
  // The first "- " after the prefix is the one that follows the context, so everything before the
  // complaint itself is dropped.
  auto dash = what.find("- ");
  if (dash != std::string_view::npos) what.remove_prefix(dash + 2);
  if (auto lr = what.find("; last read: "); lr != std::string_view::npos) {
    // A lexer error: its own words are plain ("invalid literal").
    std::string reason(what.substr(0, lr));
    // Each "; " inside a lexer reason becomes ", " so the reason reads as one clause.
    for (auto p = reason.find("; "); p != std::string::npos; p = reason.find("; ")) reason.replace(p, 2, ", ");
    return reason;
  }
  std::string_view expected;
  if (auto ex = what.rfind("; expected "); ex != std::string_view::npos) {
    expected = what.substr(ex + 11);
    what = what.substr(0, ex);
  }
  if (what == "unexpected end of input") return std::string(what);
  if (expected.empty()) return std::string(what);
  if (context == "object" && expected == "'}'") return "expected ',' or '}'";
  if (context == "array" && expected == "']'") return "expected ',' or ']'";
  if (expected == "string literal") return "expected a string";
  if (expected == "'[', '{', or a literal") return "expected a value";
  return "expected " + std::string(expected);
}

// `position` counts the bytes read, the failing one (or the end) included.
errors::Error syntaxError(std::string_view text, std::size_t position, std::string_view what, std::string_view name) {
  std::size_t at = std::min(position > 0 ? position - 1 : 0, text.size());
  std::size_t line = 1, lineStart = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return errors::Make<SyntaxError>(std::string(name), line, at - lineStart + 1, plainReason(what));
}

// Records only the first syntax error of a text.
struct ErrorFinder : nlohmann::json_sax<nlohmann::json> {
  using json = nlohmann::json;
  // The callbacks accept everything and build nothing; the parse runs only to reach parse_error
  // with a position.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    error = syntaxError(text, position, e.what(), name);
    return false;
  }
  std::string_view text;
  std::string_view name;
  errors::Error error;
};

// Makes the value from either path's events; nlohmann::json's SAX parser
// calls the lower-case members.
class Builder final : public detail::Events {
 public:
  using json = nlohmann::json;
  // max_depth bounds how many containers may be open at once; open refuses the one beyond it.
  explicit Builder(int max_depth) : max_depth_(max_depth) {}

  bool Null() override { return put(Value(nullptr)); }
  bool Bool(bool b) override { return put(Value(b)); }
  bool Signed(std::int64_t n) override { return put(Value(n)); }
  bool Unsigned(std::uint64_t n) override { return put(Value(n)); }
  bool Double(double d) override { return put(Value(d)); }
  bool String(std::string_view s) override { return put(Value(std::string(s))); }
  // The name waits in the innermost frame until its value arrives; put then moves it into the
  // member list.
  bool Key(std::string_view k) override {
    stack_[depth_ - 1].key.assign(k);
    return true;
  }
  bool StartObject() override { return open(true); }
  bool EndObject() override {
    // The members go in ascending key order, moved once: an index is sorted,
    // stably, so that of duplicate keys the last one comes last.
    Frame& f = stack_[--depth_];
    auto& m = f.members;
    // Example: members b, a, b get indexes 0, 1, 2, and the stable sort gives 1, 0, 2. The first b
    // is skipped because the next index has the same key, so the object holds a and the later b.
    // Already-sorted members skip the sort.
    auto byKey = [&](std::uint32_t a, std::uint32_t b) { return m[a].first < m[b].first; };
    order_.resize(m.size());
    for (std::uint32_t i = 0; i < m.size(); ++i) order_[i] = i;
    if (!std::is_sorted(order_.begin(), order_.end(), byKey)) std::stable_sort(order_.begin(), order_.end(), byKey);
    Value obj = Value::object();
    // Members are appended straight to the object's underlying container in the order just
    // computed, and the object keeps that order.
    auto& base = static_cast<Value::object_t::Container&>(obj.get_ref<Value::object_t&>());
    base.reserve(m.size());
    for (size_t k = 0; k < order_.size(); ++k) {
      auto& [key, value] = m[order_[k]];
      if (k + 1 < order_.size() && m[order_[k + 1]].first == key) continue;
      base.emplace_back(std::move(key), std::move(value));
    }
    // Clearing keeps the list's capacity for the next object at this depth; skipped duplicates,
    // never moved out, are destroyed here.
    m.clear();
    return put(std::move(obj));
  }
  bool StartArray() override { return open(false); }
  bool EndArray() override {
    // The array is moved out of the frame; open gives the frame a fresh empty array when it is
    // used again.
    Value arr = std::move(stack_[--depth_].array);
    return put(std::move(arr));
  }

  bool null() { return Null(); }
  bool boolean(bool b) { return Bool(b); }
  bool number_integer(json::number_integer_t n) { return Signed(n); }
  bool number_unsigned(json::number_unsigned_t n) { return Unsigned(n); }
  // Example: "18446744073709551616" has no '.', 'e' or 'E', so its text, with any minus sign, is
  // kept as a big integer; "1e3" stays a double.
  bool number_float(json::number_float_t d, const json::string_t& lexeme) {
    // The lexer hands integers that overflow 64 bits over as doubles.
    if (lexeme.find_first_of(".eE") == std::string::npos) return put(MakeBigInteger(lexeme));
    return Double(d);
  }
  bool string(json::string_t& s) { return put(Value(std::move(s))); }
  bool binary(json::binary_t&) { return put(Value(nullptr)); }
  bool start_object(std::size_t) { return StartObject(); }
  bool key(json::string_t& k) {
    stack_[depth_ - 1].key = std::move(k);
    return true;
  }
  bool end_object() { return EndObject(); }
  bool start_array(std::size_t) { return StartArray(); }
  bool end_array() { return EndArray(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    // Only the first syntax error is kept, and none at all once the nesting limit stopped the
    // parse, so that limit is what gets reported.
    if (!error_ && depthError_.empty()) error_ = syntaxError(text_, position, e.what(), name_);
    return false;
  }

  std::string_view text_;
  std::string_view name_;
  Value root;
  errors::Error error_;
  std::string depthError_;

 private:
  struct Frame {
    bool object = false;
    std::vector<std::pair<std::string, Value>> members;
    std::string key;
    Value array;
  };

  // Example with max_depth 2: "[[[" opens two frames, and the third open sets depthError_ and
  // returns false, which stops the parser.
  bool open(bool object) {
    if (depth_ >= max_depth_) {
      depthError_ = "exceeded maximum nesting depth of " + std::to_string(max_depth_);
      return false;
    }
    // Frames stay for the next container at their depth, with the room
    // their members took.
    if (static_cast<std::size_t>(depth_) == stack_.size()) stack_.emplace_back();
    Frame& f = stack_[depth_++];
    f.object = object;
    if (!object) f.array = Value::array();
    return true;
  }

  bool put(Value v) {
    // With no container open, the value is the whole document.
    if (depth_ == 0) {
      root = std::move(v);
      return true;
    }
    Frame& f = stack_[depth_ - 1];
    if (f.object) {
      // The pending key moves into the member, which leaves the frame ready for the next Key.
      f.members.emplace_back(std::move(f.key), std::move(v));
    } else {
      f.array.push_back(std::move(v));
    }
    return true;
  }

  int max_depth_;
  int depth_ = 0;
  std::vector<Frame> stack_;
  std::vector<std::uint32_t> order_;
};

const char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence starting at s[i], or 0.
size_t utf8Len(std::string_view s, size_t i, uint32_t& cp) {
  // Lead bytes outside C2 to F4 are refused outright. The min check refuses the remaining overlong
  // forms, and the range checks refuse surrogates and values past U+10FFFF. Example: E2 80 A8
  // builds 0x2, 0x80 and then 0x2028, a valid three-byte sequence.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n;
  uint32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

void appendU(std::string& out, unsigned v) {
  out += "\\u";
  out += kHex[(v >> 12) & 0xF];
  out += kHex[(v >> 8) & 0xF];
  out += kHex[(v >> 4) & 0xF];
  out += kHex[v & 0xF];
}

// The shortest digits that read back, written in exponent form or, for
// fixed form, padded with zeros (to_chars would print every digit of the
// binary value instead: 123456789012345683968 for 1.2345678901234568e20).
std::string shortest(double d, std::chars_format fmt) {
  // to_chars in scientific form without a precision gives the fewest digits that read back; the
  // fixed form is rebuilt from those digits and the exponent. Examples: 0.00012 is "1.2e-04",
  // giving digits "12", point -3 and "0.00012"; 3.25 has point 1 and gives "3.25";
  // 1.2345678901234568e20 has point 21, giving 17 digits and four zeros.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  if (fmt == std::chars_format::scientific) return sci;
  std::string out;
  size_t i = 0;
  if (sci[0] == '-') {
    out += '-';
    i = 1;
  }
  size_t e = sci.find('e');
  std::string digits;
  for (size_t k = i; k < e; ++k) {
    if (sci[k] != '.') digits += sci[k];
  }
  int exp = 0;
  // The exponent's digits start two past the 'e', after its sign, which is applied on the next
  // line.
  std::from_chars(sci.data() + e + 2, sci.data() + sci.size(), exp);
  if (sci[e + 1] == '-') exp = -exp;
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

// Writes a Value into out_. depth counts the containers open around the current value and drives
// both the depth limit and the indentation.
class Encoder {
 public:
  Encoder(std::string& out, const EncodeOptions& o) : out_(out), o_(o) {}

  errors::Status value(const Value& v, int depth) {
    switch (v.type()) {
      case Value::value_t::null:
        out_ += "null";
        return {};
      case Value::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        return {};
      case Value::value_t::number_integer: {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, v.get<int64_t>());
        out_.append(buf, r.ptr);
        return {};
      }
      case Value::value_t::number_unsigned: {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, v.get<uint64_t>());
        out_.append(buf, r.ptr);
        return {};
      }
      case Value::value_t::number_float: {
        double d = v.get<double>();
        // NaN and the infinities have no JSON form; the message spells them as FormatDoubleText
        // does, such as "+Inf".
        if (!std::isfinite(d)) return errors::Fail(errors::New("json: unsupported value: " + FormatDoubleText(d)));
        out_ += FormatDoubleJSON(d);
        return {};
      }
      case Value::value_t::string:
        EncodeString(out_, v.get_ref<const std::string&>(), o_.escape_html);
        return {};
      case Value::value_t::binary:
        if (IsBigInteger(v)) {
          out_ += BigIntegerDigits(v);
          return {};
        }
        return errors::Fail(errors::New("json: unsupported value: binary data"));
      case Value::value_t::array:
        return array(v, depth + 1);
      case Value::value_t::object:
        return object(v, depth + 1);
      case Value::value_t::discarded:
        break;
    }
    return errors::Fail(errors::New("json: unsupported value"));
  }

 private:
  errors::Status checkDepth(int depth) {
    if (depth > kMaxDepth) {
      return errors::Fail(errors::New("json: exceeded maximum nesting depth of " + std::to_string(kMaxDepth)));
    }
    return {};
  }

  // A negative indent means compact output, with no newlines. Example with indent 2: [1] at the
  // top becomes "[", a newline, two spaces, "1", a newline and "]".
  void newline(int depth) {
    if (o_.indent < 0) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(depth) * o_.indent, ' ');
  }

  errors::Status array(const Value& v, int depth) {
    if (auto s = checkDepth(depth); !s) return s;
    // Empty containers stay on one line even when indenting.
    if (v.empty()) {
      out_ += "[]";
      return {};
    }
    out_ += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out_ += ',';
      first = false;
      newline(depth);
      if (auto s = value(e, depth); !s) return s;
    }
    newline(depth - 1);
    out_ += ']';
    return {};
  }

  errors::Status object(const Value& v, int depth) {
    if (auto s = checkDepth(depth); !s) return s;
    if (v.empty()) {
      out_ += "{}";
      return {};
    }
    const auto& m = v.get_ref<const Value::object_t&>();
    std::vector<const Value::object_t::value_type*> order;
    order.reserve(m.size());
    for (const auto& kv : m) order.push_back(&kv);
    // Without sort_keys, members come out in the order the object holds them, which for values
    // made by Parse is already ascending.
    if (o_.sort_keys) {
      std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->first < b->first; });
    }
    out_ += '{';
    bool first = true;
    for (const auto* kv : order) {
      if (!first) out_ += ',';
      first = false;
      newline(depth);
      EncodeString(out_, kv->first, o_.escape_html);
      out_ += o_.indent < 0 ? ":" : ": ";
      if (auto s = value(kv->second, depth); !s) return s;
    }
    newline(depth - 1);
    out_ += '}';
    return {};
  }

  std::string& out_;
  const EncodeOptions& o_;
};

}  // namespace

std::string SyntaxError::Text() const {
  std::string out = Name.empty() ? std::string() : Name + ": ";
  return out + "invalid JSON at line " + std::to_string(Line) + ", column " + std::to_string(Column) + ": " + Reason;
}

errors::Result<Value> Parse(std::string_view text, ParseOptions opts) {
  // Decoder::Simd, or Auto on text of at least kSimdParseMin bytes, tries simdjson first, and its
  // builder is thrown away when it declines. Auto then starts over with a fresh SAX builder, while
  // Simd reports the refusal as an error.
  if (opts.decoder == Decoder::Simd || (opts.decoder == Decoder::Auto && text.size() >= kSimdParseMin)) {
    Builder fast(opts.max_depth);
    if (detail::SimdParse(text, fast)) return std::move(fast.root);
    if (opts.decoder == Decoder::Simd) return errors::Fail(errors::New("left to the SAX parser"));
  }
  Builder b(opts.max_depth);
  b.text_ = text;
  b.name_ = opts.name;
  // The last two arguments ask for strict parsing, so text after the value fails, and they do not
  // allow comments.
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json, true, false);
  if (ok) return std::move(b.root);
  if (b.error_) return errors::Fail(b.error_);
  // A callback that returned false leaves no syntax error, so the depth message (or a generic one)
  // is reported, with the name prefixed.
  std::string msg = b.depthError_.empty() ? "invalid JSON" : b.depthError_;
  return errors::Fail(errors::New(opts.name.empty() ? msg : std::string(opts.name) + ": " + msg));
}

errors::Result<nlohmann::json> ParsePlain(std::string_view text, std::string_view name) {
  auto j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (!j.is_discarded()) return j;
  ErrorFinder f;
  f.text = text;
  f.name = name;
  nlohmann::json::sax_parse(text.begin(), text.end(), &f, nlohmann::json::input_format_t::json, true, false);
  if (f.error) return errors::Fail(f.error);
  return errors::Fail(errors::Make<SyntaxError>(std::string(name), 1, 1, "not valid JSON"));
}

// Counts brackets outside strings across the pieces of one document, carrying the depth, the
// string state and a pending escape between calls. It does not check that the text is JSON. Once
// the limit is passed, every later call returns false at once. Example with max 2: "[[" and then
// "[" fails on the third bracket.
bool DepthScanner::Scan(std::string_view piece) {
  if (exceeded_) return false;
  const char* p = piece.data();
  const char* end = p + piece.size();
  int depth = depth_;
  bool inString = inString_;
  // A backslash that ended the previous piece escapes this piece's first byte, which is skipped;
  // an empty piece leaves the escape pending.
  if (escaped_ && p < end) {
    ++p;
    escaped_ = false;
  }
  while (p < end) {
    if (inString) {
      // Most of a document is string bytes: skip to the next quote or
      // backslash at once.
      const char* q = p;
      while (q < end && *q != '"' && *q != '\\') ++q;
      if (q == end) break;
      if (*q == '"') {
        inString = false;
        p = q + 1;
      } else if (q + 1 < end) {
        p = q + 2;
      } else {
        escaped_ = true;
        p = end;
      }
      continue;
    }
    char c = *p++;
    if (c == '"') {
      inString = true;
    } else if (c == ']' || c == '}') {
      // Closing brackets only lower the count; depth is compared with max_ only when a container
      // opens.
      --depth;
    } else if ((c == '[' || c == '{') && ++depth > max_) {
      exceeded_ = true;
      break;
    }
  }
  depth_ = depth;
  inString_ = inString;
  return !exceeded_;
}

errors::Error DepthScanner::Failure() const {
  return errors::New("exceeded maximum nesting depth of " + std::to_string(max_));
}

// Scans the whole text as one piece, so only the bracket depth is judged, not whether the text is
// JSON.
errors::Status CheckDepth(std::string_view text, int max_depth) {
  DepthScanner s(max_depth);
  if (!s.Scan(text)) return errors::Fail(s.Failure());
  return {};
}

errors::Status EncodeTo(std::string& out, const Value& v, EncodeOptions opts) {
  Encoder e(out, opts);
  return e.value(v, 0);
}

namespace {

// What Encode checks, in the order it writes.
errors::Status checkEncodable(const Value& v, int depth, int& deepest) {
  // Walks the value as Encoder does and fails on the first thing Encoder would refuse, with the
  // same message. deepest records the most containers open at once. Example: [[1], {}] reports 2,
  // and a scalar reports 0.
  switch (v.type()) {
    case Value::value_t::number_float:
      if (!std::isfinite(v.get<double>()))
        return errors::Fail(errors::New("json: unsupported value: " + FormatDoubleText(v.get<double>())));
      return {};
    case Value::value_t::binary:
      if (IsBigInteger(v)) return {};
      return errors::Fail(errors::New("json: unsupported value: binary data"));
    case Value::value_t::discarded:
      return errors::Fail(errors::New("json: unsupported value"));
    case Value::value_t::array:
    case Value::value_t::object:
      // The depth is counted on entry to a container, matching the depth + 1 that Encoder hands to
      // checkDepth.
      if (++depth > kMaxDepth)
        return errors::Fail(errors::New("json: exceeded maximum nesting depth of " + std::to_string(kMaxDepth)));
      deepest = std::max(deepest, depth);
      for (const auto& e : v)
        if (auto st = checkEncodable(e, depth, deepest); !st) return st;
      return {};
    default:
      return {};
  }
}

// Rewrites a value in place into what encoding and parsing it again would give. Non-negative
// signed integers become unsigned, doubles whose JSON text is a plain integer are parsed again,
// and object members are sorted stably by key. Containers are walked recursively.
void reparse(Value& v) {
  switch (v.type()) {
    case Value::value_t::number_integer:
      // Parse reads every integer without a sign as unsigned.
      if (v.get<std::int64_t>() >= 0) v = static_cast<std::uint64_t>(v.get<std::int64_t>());
      return;
    case Value::value_t::number_float: {
      std::string text = FormatDoubleJSON(v.get<double>());
      // Example: 3.0 is written "3" and becomes the integer Parse gives for that text, while 2.5
      // and 1e-7 stay doubles.
      if (text.find_first_of(".eE") != std::string::npos) return;
      if (auto whole = Parse(text)) v = std::move(*whole);
      return;
    }
    case Value::value_t::object: {
      auto& base = static_cast<Value::object_t::Container&>(v.get_ref<Value::object_t&>());
      auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
      if (!std::is_sorted(base.begin(), base.end(), byKey)) {
        std::vector<std::pair<std::string, Value>> m;
        m.reserve(base.size());
        // Members are moved out, sorted stably and moved back, so duplicate keys keep their
        // relative order.
        for (auto& [k, e] : base) m.emplace_back(k, std::move(e));
        std::stable_sort(m.begin(), m.end(), byKey);
        base.clear();
        for (auto& [k, e] : m) base.emplace_back(std::move(k), std::move(e));
      }
      for (auto& [k, e] : base) reparse(e);
      return;
    }
    case Value::value_t::array:
      for (auto& e : v) reparse(e);
      return;
    default:
      return;
  }
}

}  // namespace

// Returns the deepest nesting found (0 for a scalar), or the first error Encode would give.
errors::Result<int> CheckEncodable(const Value& v) {
  int deepest = 0;
  if (auto st = checkEncodable(v, 0, deepest); !st) return errors::Fail(st.error());
  return deepest;
}

void Reparse(Value& v) { reparse(v); }

errors::Result<std::string> Encode(const Value& v, EncodeOptions opts) {
  std::string out;
  if (auto s = EncodeTo(out, v, opts); !s) return errors::Fail(s.error());
  return out;
}

void EncodeString(std::string& out, std::string_view s, bool escape_html) {
  out += '"';
  size_t start = 0;
  auto flush = [&](size_t i) { out.append(s.data() + start, i - start); };
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      uint32_t cp = 0;
      size_t n = utf8Len(s, i, cp);
      if (n == 0) {
        flush(i);
        out += "\\ufffd";
        start = ++i;
        continue;
      }
      if (cp == 0x2028 || cp == 0x2029) {
        flush(i);
        appendU(out, cp);
        start = i + n;
      }
      i += n;
      continue;
    }
    const char* rep = nullptr;
    switch (c) {
      case '"': rep = "\\\""; break;
      case '\\': rep = "\\\\"; break;
      case '\n': rep = "\\n"; break;
      case '\r': rep = "\\r"; break;
      case '\t': rep = "\\t"; break;
      case '\b': rep = "\\b"; break;
      case '\f': rep = "\\f"; break;
      case '<': rep = escape_html ? "\\u003c" : nullptr; break;
      case '>': rep = escape_html ? "\\u003e" : nullptr; break;
      case '&': rep = escape_html ? "\\u0026" : nullptr; break;
      default: break;
    }
    if (rep) {
      flush(i);
      out += rep;
      start = ++i;
    } else if (c < 0x20) {
      flush(i);
      appendU(out, c);
      start = ++i;
    } else {
      ++i;
    }
  }
  flush(s.size());
  out += '"';
}

std::string FormatDoubleJSON(double d) {
  double a = std::fabs(d);
  // Scientific form is used for magnitudes below 1e-6 or from 1e21 up, fixed form otherwise. Zero
  // takes the fixed path, which writes "0" or "-0".
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    std::string s = shortest(d, std::chars_format::scientific);
    // 1e-07 is written 1e-7.
    size_t n = s.size();
    // Only a negative two-digit exponent with a leading zero is shortened; 1e+21 stays as it is.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    return s;
  }
  return shortest(d, std::chars_format::fixed);
}

std::string FormatDoubleText(double d) {
  // Text for people. NaN, the infinities and signed zero are written by name; otherwise scientific
  // form is used when the exponent is below -4 or at least 6. So 0.0001 prints "0.0001", 0.00001
  // prints "1e-05" and 1234567 prints "1.234567e+06".
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  std::string sci = shortest(d, std::chars_format::scientific);
  auto epos = sci.find('e');
  int exp = 0;
  std::from_chars(sci.data() + epos + 2, sci.data() + sci.size(), exp);
  if (sci[epos + 1] == '-') exp = -exp;
  if (exp < -4 || exp >= 6) return sci;
  return shortest(d, std::chars_format::fixed);
}

bool IsBigInteger(const Value& v) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kBigIntegerSubtype;
}

std::string BigIntegerDigits(const Value& v) {
  const auto& b = v.get_binary();
  // The bytes are the number's decimal text as it was read, including any minus sign.
  return std::string(b.begin(), b.end());
}

Value MakeBigInteger(std::string_view digits) {
  return Value::binary(std::vector<std::uint8_t>(digits.begin(), digits.end()), kBigIntegerSubtype);
}

namespace {
// Formats a value for people: null as <nil>, strings unquoted, arrays as [a b], and objects as
// map[key:value ...] with sorted keys. Anything deeper than kMaxDepth is written as "...".
// Example: {"b":[1,true],"a":null} gives "map[a:<nil> b:[1 true]]".
void text(std::string& out, const Value& v, int depth) {
  if (depth > kMaxDepth) {
    out += "...";
    return;
  }
  switch (v.type()) {
    case Value::value_t::null: out += "<nil>"; return;
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Value::value_t::number_integer: out += std::to_string(v.get<int64_t>()); return;
    case Value::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); return;
    case Value::value_t::number_float: out += FormatDoubleText(v.get<double>()); return;
    case Value::value_t::string: out += v.get_ref<const std::string&>(); return;
    case Value::value_t::binary:
      // Binary data that is not a big integer prints nothing.
      if (IsBigInteger(v)) out += BigIntegerDigits(v);
      return;
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ' ';
        first = false;
        text(out, e, depth + 1);
      }
      out += ']';
      return;
    }
    case Value::value_t::object: {
      std::vector<const Value::object_t::value_type*> order;
      for (const auto& kv : v.get_ref<const Value::object_t&>()) order.push_back(&kv);
      std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->first < b->first; });
      out += "map[";
      bool first = true;
      for (const auto* kv : order) {
        if (!first) out += ' ';
        first = false;
        out += kv->first;
        out += ':';
        text(out, kv->second, depth + 1);
      }
      out += ']';
      return;
    }
    case Value::value_t::discarded: return;
  }
}
}  // namespace

std::string Text(const Value& v) {
  std::string out;
  text(out, v, 0);
  return out;
}

}  // namespace draxl::jsonenc
