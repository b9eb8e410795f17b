// Built-in functions and the text form of values.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "lib/jsonenc/jsonenc.h"
#include "lib/strfmt/strfmt.h"
#include "lib/template/internal.h"
#include "lib/urlenc/urlenc.h"

namespace draxl::tmpl {
// Gives the type names used in error messages and in printf's EXTRA list.
std::string TypeOf(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "<nil>";
    case Value::value_t::string: return "string";
    case Value::value_t::boolean: return "bool";
    case Value::value_t::number_integer: return "int";
    case Value::value_t::number_unsigned: return "uint";
    case Value::value_t::number_float: return "float64";
    case Value::value_t::array: return "[]interface {}";
    case Value::value_t::object: return "map[string]interface {}";
    default: return "unknown";
  }
}

namespace {

using R = errors::Result<Value>;

// top tells a top-level null ("<no value>") from a nested one ("<nil>"). Past depth 200 nesting
// prints "..." instead of recursing. {"b":1,"a":[true,null]} prints as "map[a:[true <nil>] b:1]",
// with keys sorted.
void TextInto(std::string& out, const Value& v, bool top, int depth) {
  if (depth > 200) {
    out += "...";
    return;
  }
  switch (v.type()) {
    case Value::value_t::null: out += top ? "<no value>" : "<nil>"; return;
    case Value::value_t::string: out += v.get_ref<const std::string&>(); return;
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Value::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
    case Value::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
    case Value::value_t::number_float: out += strfmt::FormatFloat(v.get<double>()); return;
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (auto& e : v) {
        if (!first) out += ' ';
        first = false;
        TextInto(out, e, false, depth + 1);
      }
      out += ']';
      return;
    }
    case Value::value_t::object: {
      std::vector<std::string> keys;
      for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
      std::sort(keys.begin(), keys.end());
      out += "map[";
      bool first = true;
      for (auto& k : keys) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        TextInto(out, v.at(k), false, depth + 1);
      }
      out += ']';
      return;
    }
    default: out += "<?>"; return;
  }
}

bool IsNumber(const Value& v) { return v.is_number(); }

// -1, 0, 1 for two numbers, exact for integers of either sign.
int CompareNumbers(const Value& a, const Value& b) {
  // If either side is a float, both are read as doubles.
  if (a.is_number_float() || b.is_number_float()) {
    double x = a.get<double>(), y = b.get<double>();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  // A negative signed value sorts below any non-negative one, so -1 against the largest uint64
  // gives -1. Two non-negatives compare as uint64, without overflow.
  bool an = a.is_number_integer() && !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
  bool bn = b.is_number_integer() && !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
  if (an != bn) return an ? -1 : 1;
  if (an) {
    auto x = a.get<std::int64_t>(), y = b.get<std::int64_t>();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  auto x = a.get<std::uint64_t>(), y = b.get<std::uint64_t>();
  return x < y ? -1 : x > y ? 1 : 0;
}

errors::Result<bool> Equal(const Value& a, const Value& b) {
  // Numbers compare by value across kinds, so 1 equals 1.0.
  if (IsNumber(a) && IsNumber(b)) return CompareNumbers(a, b) == 0;
  // Null equals only null and never raises a type error.
  if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
  if (a.type() != b.type()) return errors::Fail(errors::New("incompatible types for comparison"));
  return a == b;
}

errors::Result<int> Order(const Value& a, const Value& b) {
  if (IsNumber(a) && IsNumber(b)) return CompareNumbers(a, b);
  // Strings compare byte by byte.
  if (a.is_string() && b.is_string()) {
    auto& x = a.get_ref<const std::string&>();
    auto& y = b.get_ref<const std::string&>();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  bool ok_a = IsNumber(a) || a.is_string(), ok_b = IsNumber(b) || b.is_string();
  // A non-orderable operand gives "invalid type"; a number against a string gives "incompatible
  // types".
  if (!ok_a || !ok_b) return errors::Fail(errors::New("invalid type for comparison"));
  return errors::Fail(errors::New("incompatible types for comparison"));
}

// An index argument as an integer.
errors::Result<std::int64_t> IndexArg(const Value& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return errors::Fail(errors::New("index out of range: " + Text(v)));
    return v.get<std::int64_t>();
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Integral floats are accepted because ParseJSON turns every number into a double. The 9e15
    // bound keeps them below 2^53, where doubles still hold every integer exactly.
    if (std::trunc(d) == d && std::abs(d) < 9e15) return static_cast<std::int64_t>(d);
  }
  return errors::Fail(errors::New("cannot index slice/array with type " + TypeOf(v)));
}

R Index(Call& c) {
  if (c.Size() < 1) return errors::Fail(errors::New("wrong number of args for index: want at least 1 got 0"));
  // Each further argument indexes into the result of the one before.
  Value cur = c.Arg(0);
  for (std::size_t i = 1; i < c.Size(); ++i) {
    const Value& k = c.Arg(i);
    if (cur.is_null()) return errors::Fail(errors::New("index of untyped nil"));
    if (cur.is_array() || cur.is_string()) {
      auto x = IndexArg(k);
      if (!x) return errors::Fail(x.error());
      std::size_t size = cur.is_array() ? cur.size() : cur.get_ref<const std::string&>().size();
      if (*x < 0 || static_cast<std::size_t>(*x) >= size)
        return errors::Fail(errors::New("index out of range: " + std::to_string(*x)));
      if (cur.is_array()) {
        // The element is copied before assigning, since it lives inside cur itself.
        Value next = cur[static_cast<std::size_t>(*x)];
        cur = std::move(next);
      } else {
        // Indexing a string yields a byte as an int: index "abc" 1 gives 98.
        cur = static_cast<std::int64_t>(static_cast<unsigned char>(cur.get_ref<const std::string&>()[static_cast<std::size_t>(*x)]));
      }
    } else if (cur.is_object()) {
      if (!k.is_string()) return errors::Fail(errors::New("value has type " + TypeOf(k) + "; should be string"));
      auto it = cur.find(k.get_ref<const std::string&>());
      if (it == cur.end()) {
        // A missing map key yields null rather than an error.
        cur = Value();
      } else {
        Value next = *it;
        cur = std::move(next);
      }
    } else {
      return errors::Fail(errors::New("can't index item of type " + TypeOf(cur)));
    }
  }
  return cur;
}

R Slice(Call& c) {
  if (c.Size() < 1) return errors::Fail(errors::New("wrong number of args for slice: want at least 1 got 0"));
  const Value& item = c.Arg(0);
  if (!item.is_array() && !item.is_string()) {
    if (item.is_null()) return errors::Fail(errors::New("slice of untyped nil"));
    return errors::Fail(errors::New("can't slice item of type " + TypeOf(item)));
  }
  if (c.Size() > 4) return errors::Fail(errors::New("too many slice indexes: " + std::to_string(c.Size() - 1)));
  if (c.Size() == 4 && item.is_string()) return errors::Fail(errors::New("cannot 3-index slice a string"));
  std::int64_t len = item.is_array() ? static_cast<std::int64_t>(item.size())
                                     : static_cast<std::int64_t>(item.get_ref<const std::string&>().size());
  // Missing indexes default to 0, len and len. slice "hello" 1 3 gives "el".
  std::int64_t idx[3] = {0, len, len};
  for (std::size_t i = 1; i < c.Size(); ++i) {
    auto x = IndexArg(c.Arg(i));
    if (!x) return errors::Fail(x.error());
    // Each index must lie in 0..len; len itself is allowed as an end.
    if (*x < 0 || *x > len) return errors::Fail(errors::New("index out of range: " + std::to_string(*x)));
    idx[i - 1] = *x;
  }
  if (idx[0] > idx[1]) return errors::Fail(errors::New("invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1])));
  // The third index is only range-checked and ordered; the result takes its elements from idx[0]
  // to idx[1].
  if (c.Size() == 4 && idx[1] > idx[2]) return errors::Fail(errors::New("invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2])));
  if (item.is_string()) return Value(item.get_ref<const std::string&>().substr(static_cast<std::size_t>(idx[0]), static_cast<std::size_t>(idx[1] - idx[0])));
  Value out = Value::array();
  for (std::int64_t i = idx[0]; i < idx[1]; ++i) out.push_back(item[static_cast<std::size_t>(i)]);
  return out;
}

std::string Sprint(std::span<const Value> args, bool ln) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // print puts a space only between two operands that are both non-strings; println always does.
    // print 1 2 "a" 3 gives "1 2a3".
    if (i > 0 && (ln || (!args[i - 1].is_string() && !args[i].is_string()))) out += ' ';
    TextInto(out, args[i], false, 0);
  }
  if (ln) out += '\n';
  return out;
}

strfmt::Arg ToArg(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return strfmt::Arg(nullptr);
    case Value::value_t::string: return strfmt::Arg(v.get<std::string>());
    case Value::value_t::boolean: return strfmt::Arg(v.get<bool>());
    case Value::value_t::number_integer: return strfmt::Arg(v.get<std::int64_t>());
    case Value::value_t::number_unsigned: return strfmt::Arg(v.get<std::uint64_t>());
    case Value::value_t::number_float: return strfmt::Arg(v.get<double>());
    // Arrays and objects are passed to strfmt as their Text.
    default: return strfmt::Arg(Text(v));
  }
}

// printf over a list of values: the format is cut into pieces of one verb
// each, so that every piece is formatted with its own argument.
std::string Printf(const std::string& f, std::span<const Value> args) {
  std::string out;
  std::size_t ai = 0;
  std::size_t i = 0;
  while (i < f.size()) {
    auto p = f.find('%', i);
    // With no verb left, the rest of the format is copied as is.
    if (p == std::string::npos) {
      out += f.substr(i);
      break;
    }
    out += f.substr(i, p - i);
    std::size_t j = p + 1;
    if (j < f.size() && f[j] == '%') {
      out += '%';
      i = j + 1;
      continue;
    }
    while (j < f.size() && std::string_view("+-# 0").find(f[j]) != std::string_view::npos) ++j;
    while (j < f.size() && ((f[j] >= '0' && f[j] <= '9') || f[j] == '.')) ++j;
    // The verb is the first character after the flags and the width/precision digits and dots. A
    // format that ends before one gets "%!(NOVERB)" and stops.
    if (j >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    std::string piece = f.substr(p, j + 1 - p);
    // Once the arguments run out, the piece is formatted with none, and strfmt decides what it
    // prints.
    if (ai < args.size()) out += strfmt::Format(piece, {ToArg(args[ai++])});
    else out += strfmt::Format(piece, {});
    i = j + 1;
  }
  // Unused arguments are listed at the end: printf "%d-%s" 3 "x" 4 gives "3-x%!(EXTRA int=4)".
  if (ai < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = ai; k < args.size(); ++k) {
      if (k > ai) out += ", ";
      out += TypeOf(args[k]) + "=" + Text(args[k]);
    }
    out += ")";
  }
  return out;
}

// Works byte by byte. UTF-8 sequences pass through, since none of their bytes match a case, and
// NUL becomes U+FFFD.
std::string HTMLEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\0': out += "\uFFFD"; break;
      default: out += c;
    }
  }
  return out;
}

std::string JSEscape(std::string_view s) {
  std::string out;
  // Bytes from 0x80 up pass through unchanged.
  for (unsigned char c : s) {
    if (c == '\\' || c == '\'' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == '=') {
      // Characters that could end a script or an attribute go as code points.
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04X", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The text an escaping function works on: one string argument as it is,
// else the arguments printed together.
std::string EscaperInput(Call& c) {
  // Any other argument list, a single non-string included, is printed as print does.
  if (c.Size() == 1 && c.Arg(0).is_string()) return c.Arg(0).get<std::string>();
  return Sprint(c.Args(), false);
}

R Compare(Call& c, bool (*pred)(int)) {
  // Ordering takes exactly two arguments, unlike eq.
  if (auto s = c.Want(2, 2); !s) return errors::Fail(s.error());
  auto o = Order(c.Arg(0), c.Arg(1));
  if (!o) return errors::Fail(o.error());
  return Value(pred(*o));
}

FuncMap MakeBuiltins() {
  FuncMap m;
  // These entries hold null functions; EvalFunctionArgs handles both names before any lookup.
  m["and"] = nullptr;  // evaluated lazily by the executor
  m["or"] = nullptr;
  m["not"] = [](Call& c) -> R {
    if (auto s = c.Want(1, 1); !s) return errors::Fail(s.error());
    return Value(!IsTrue(c.Arg(0)));
  };
  m["len"] = [](Call& c) -> R {
    if (auto s = c.Want(1, 1); !s) return errors::Fail(s.error());
    const Value& v = c.Arg(0);
    if (v.is_string()) return Value(static_cast<std::int64_t>(v.get_ref<const std::string&>().size()));
    if (v.is_array() || v.is_object()) return Value(static_cast<std::int64_t>(v.size()));
    if (v.is_null()) return errors::Fail(errors::New("len of nil pointer"));
    return errors::Fail(errors::New("len of type " + TypeOf(v)));
  };
  m["index"] = Index;
  m["slice"] = Slice;
  m["eq"] = [](Call& c) -> R {
    if (c.Size() < 2) return errors::Fail(errors::New("missing argument for comparison"));
    // True if the first argument equals any later one: eq 1 2 1.0 is true. An incompatible pair
    // fails the call, even if a later argument would match.
    for (std::size_t i = 1; i < c.Size(); ++i) {
      auto e = Equal(c.Arg(0), c.Arg(i));
      if (!e) return errors::Fail(e.error());
      if (*e) return Value(true);
    }
    return Value(false);
  };
  m["ne"] = [](Call& c) -> R {
    if (auto s = c.Want(2, 2); !s) return errors::Fail(s.error());
    auto e = Equal(c.Arg(0), c.Arg(1));
    if (!e) return errors::Fail(e.error());
    return Value(!*e);
  };
  m["lt"] = [](Call& c) { return Compare(c, [](int o) { return o < 0; }); };
  m["le"] = [](Call& c) { return Compare(c, [](int o) { return o <= 0; }); };
  m["gt"] = [](Call& c) { return Compare(c, [](int o) { return o > 0; }); };
  m["ge"] = [](Call& c) { return Compare(c, [](int o) { return o >= 0; }); };
  m["print"] = [](Call& c) -> R { return Value(Sprint(c.Args(), false)); };
  m["println"] = [](Call& c) -> R { return Value(Sprint(c.Args(), true)); };
  m["printf"] = [](Call& c) -> R {
    if (c.Size() < 1) return errors::Fail(errors::New("wrong number of args for printf: want at least 1 got 0"));
    // The format must be a string; the remaining arguments feed its verbs.
    auto f = c.String(0);
    if (!f) return errors::Fail(f.error());
    return Value(Printf(*f, c.Args().subspan(1)));
  };
  m["html"] = [](Call& c) -> R { return Value(HTMLEscape(EscaperInput(c))); };
  m["js"] = [](Call& c) -> R { return Value(JSEscape(EscaperInput(c))); };
  m["urlquery"] = [](Call& c) -> R { return Value(urlenc::QueryEscape(EscaperInput(c))); };
  return m;
}

}  // namespace

const FuncMap& Builtins() {
  // Built on first use and shared by every execution.
  static const FuncMap m = MakeBuiltins();
  return m;
}

// i must be below Size(); callers check with Size or Want first.
const Value& Call::Arg(std::size_t i) const { return args_[i]; }

errors::Status Call::Want(std::size_t min, std::size_t max) const {
  if (args_.size() >= min && args_.size() <= max) return {};
  std::string want = min == max ? std::to_string(min) : "at least " + std::to_string(min);
  // Want(1,3) with 4 arguments says "want at most 3 got 4". With 0 it says "want at least 1", and
  // Want(2,2) with 3 says "want 2".
  if (args_.size() > max && min != max) want = "at most " + std::to_string(max);
  return errors::Fail(errors::New("wrong number of args for " + std::string(name_) + ": want " + want + " got " +
                                  std::to_string(args_.size())));
}

errors::Result<std::string> Call::String(std::size_t i) const {
  // The message counts arguments from 1.
  if (i >= args_.size()) return errors::Fail(errors::New("missing argument " + std::to_string(i + 1)));
  if (!args_[i].is_string())
    return errors::Fail(errors::New("wrong type for value; expected string; got " + TypeOf(args_[i])));
  return args_[i].get<std::string>();
}

errors::Result<std::vector<std::string>> Call::Strings(std::size_t min, std::size_t max) const {
  // The count is checked first; then every argument must be a string.
  if (auto st = Want(min, max); !st) return errors::Fail(st.error());
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args_.size(); ++i) {
    auto s = String(i);
    if (!s) return errors::Fail(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

std::string Text(const Value& v) {
  std::string out;
  // Top level, so null prints as "<no value>".
  TextInto(out, v, true, 0);
  return out;
}

bool IsTrue(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return false;
    case Value::value_t::boolean: return v.get<bool>();
    case Value::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Value::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case Value::value_t::number_float: return v.get<double>() != 0;
    case Value::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Value::value_t::array:
    case Value::value_t::object: return !v.empty();
    // Zero, empty and null are false. Any other kind of value counts as true.
    default: return true;
  }
}

void NumbersToFloat(Value& root) {
  // An explicit stack instead of recursion, so deeply nested input cannot exhaust the call stack.
  std::vector<Value*> stack{&root};
  while (!stack.empty()) {
    Value* v = stack.back();
    stack.pop_back();
    // Every integer becomes a double. Integers above 2^53 can lose precision, so 9007199254740993
    // becomes 9007199254740992.
    if (v->is_number_integer()) {
      *v = v->is_number_unsigned() ? static_cast<double>(v->get<std::uint64_t>())
                                   : static_cast<double>(v->get<std::int64_t>());
    } else if (v->is_array() || v->is_object()) {
      for (auto& e : *v) stack.push_back(&e);
    }
  }
}

errors::Result<Value> ParseJSON(std::string_view text) {
  // With exceptions disabled, a failed parse yields a discarded value.
  Value v = Value::parse(text, nullptr, false);
  if (v.is_discarded()) {
    // A second parser supplies the detailed error. If it accepts the text anyway, a generic
    // message is used.
    auto why = jsonenc::ParsePlain(text);
    return errors::Fail(why ? errors::New("invalid JSON") : why.error());
  }
  // Templates therefore see every JSON number as a float, which is why IndexArg accepts integral
  // floats.
  NumbersToFloat(v);
  return v;
}

}  // namespace draxl::tmpl
