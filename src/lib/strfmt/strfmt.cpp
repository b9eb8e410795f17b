/*
 * Implements a printf-style formatter whose verbs and error markers follow Go's fmt conventions,
 * along with helpers for quoting and for float and duration text. Format walks the format string
 * and parses flags, width and precision into a Spec. It renders each argument with FormatOne and
 * pads the result with Pad. Mistakes are written inline as markers such as %!d(MISSING) instead of
 * being raised. The variant index of an Arg value selects its kind: nil, string, signed, unsigned,
 * double, bool, error or string list. ErrorfV formats the same way and wraps the error that a %w
 * directive consumes, when that error tests true.
 */
#include "lib/strfmt/strfmt.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <utf8proc.h>

namespace draxl::strfmt {
namespace {

// A width or prec of -1 means it was not given.
struct Spec {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  int width = -1;
  int prec = -1;
};

// Pads body to width. The minus flag pads on the right and takes precedence over zero. With zero,
// the zeros go after a leading sign, so width 5 turns "-42" into "-0042".
void Pad(std::string& out, std::string_view body, const Spec& s) {
  int n = static_cast<int>(body.size());
  if (s.width <= n) {
    out += body;
    return;
  }
  std::size_t fill = static_cast<std::size_t>(s.width - n);
  if (s.minus) {
    out += body;
    out.append(fill, ' ');
  } else if (s.zero && !body.empty() && (body[0] == '-' || body[0] == '+')) {
    out += body[0];
    out.append(fill, '0');
    out += body.substr(1);
  } else {
    out.append(fill, s.zero ? '0' : ' ');
    out += body;
  }
}

// Builds the digits of the magnitude, applies precision as a minimum digit count, then adds the
// sign and the # prefix. For example, 255 in base 16 with # and precision 4 gives "0x00ff". 80
// bytes hold even 64 binary digits.
std::string IntText(std::uint64_t mag, bool neg, int base, bool upper, const Spec& s) {
  char buf[80];
  auto r = std::to_chars(buf, buf + sizeof buf, mag, base);
  std::string digits(buf, r.ptr);
  if (upper)
    for (auto& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (s.prec >= 0 && static_cast<int>(digits.size()) < s.prec) digits.insert(0, s.prec - digits.size(), '0');
  std::string prefix;
  if (s.sharp) {
    if (base == 16) prefix = upper ? "0X" : "0x";
    if (base == 8) prefix = "0";
    if (base == 2) prefix = "0b";
  }
  std::string sign = neg ? "-" : (s.plus ? "+" : (s.space ? " " : ""));
  return sign + prefix + digits;
}

// %v and %g without a precision use FormatFloat's shortest form. Every other case goes through
// snprintf with a built format such as "%+.3f", where the precision defaults to 6 and v becomes g.
std::string FloatText(double d, char verb, const Spec& s) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? (s.plus ? "+Inf" : "+Inf") : "-Inf";
  if ((verb == 'g' || verb == 'v') && s.prec < 0) {
    std::string t = FormatFloat(d);
    if (s.plus && d >= 0) t.insert(0, "+");
    return t;
  }
  char f[16];
  std::snprintf(f, sizeof f, "%%%s.%d%c", s.plus ? "+" : "", s.prec < 0 ? 6 : s.prec, verb == 'v' ? 'g' : verb);
  char buf[512];
  std::snprintf(buf, sizeof buf, f, d);
  return buf;
}

// Elements are joined by single spaces inside brackets and left unquoted: {"a","b"} gives "[a b]".
std::string VectorText(const std::vector<std::string>& l) {
  std::string out = "[";
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (i) out += ' ';
    out += l[i];
  }
  return out + "]";
}

// Names by variant index; an error reports its own type name.
std::string TypeName(const Arg::Value& v) {
  switch (v.index()) {
    case 0: return "<nil>";
    case 1: return "string";
    case 2: return "int";
    case 3: return "uint";
    case 4: return "float64";
    case 5: return "bool";
    case 6: return std::get<errors::Error>(v).TypeName();
    default: return "[]string";
  }
}

// Default text form (%v).
std::string ValueText(const Arg::Value& v, const Spec& s) {
  switch (v.index()) {
    case 0: return "<nil>";
    case 1: return std::get<std::string>(v);
    case 2: {
      auto i = std::get<std::int64_t>(v);
      // Takes the magnitude by unsigned negation, so the smallest int64 does not overflow.
      return IntText(i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i), i < 0, 10, false, s);
    }
    case 3: return IntText(std::get<std::uint64_t>(v), false, 10, false, s);
    case 4: return FloatText(std::get<double>(v), 'v', s);
    case 5: return std::get<bool>(v) ? "true" : "false";
    case 6: return std::get<errors::Error>(v).Text();
    default: return VectorText(std::get<std::vector<std::string>>(v));
  }
}

// Marker for a verb that does not fit its argument: %d on "hi" gives "%!d(string=hi)".
std::string BadVerb(char verb, const Arg::Value& v) {
  return std::string("%!") + verb + "(" + TypeName(v) + "=" + ValueText(v, Spec{}) + ")";
}

std::string FormatOne(char verb, const Spec& s, const Arg::Value& v) {
  switch (verb) {
    case 'v':
    case 'w':
      return ValueText(v, s);
    case 's':
      // %s refuses numbers but accepts nil, bool, error and lists through their %v text; a
      // precision truncates the text to that many bytes.
      if (v.index() == 2 || v.index() == 3 || v.index() == 4) return BadVerb(verb, v);
      {
        std::string t = ValueText(v, s);
        if (s.prec >= 0 && static_cast<int>(t.size()) > s.prec) t.resize(s.prec);
        return t;
      }
    case 'q':
      // %q quotes strings, error text and each element of a list.
      if (v.index() == 1) return Quote(std::get<std::string>(v));
      if (v.index() == 6) return Quote(std::get<errors::Error>(v).Text());
      if (v.index() == 7) {
        std::string out = "[";
        const auto& l = std::get<std::vector<std::string>>(v);
        for (std::size_t i = 0; i < l.size(); ++i) out += (i ? " " : "") + Quote(l[i]);
        return out + "]";
      }
      return BadVerb(verb, v);
    case 'T':
      return TypeName(v);
    case 't':
      if (v.index() == 5) return std::get<bool>(v) ? "true" : "false";
      return BadVerb(verb, v);
    case 'd':
    case 'x':
    case 'X':
    case 'o':
    case 'b': {
      int base = verb == 'd' ? 10 : verb == 'o' ? 8 : verb == 'b' ? 2 : 16;
      if (v.index() == 2) {
        auto i = std::get<std::int64_t>(v);
        return IntText(i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i), i < 0, base,
                       verb == 'X', s);
      }
      if (v.index() == 3) return IntText(std::get<std::uint64_t>(v), false, base, verb == 'X', s);
      // %x and %X on a string give two hex digits per byte, so "hi" becomes "6869".
      if (v.index() == 1 && (verb == 'x' || verb == 'X')) {
        std::string out;
        for (unsigned char c : std::get<std::string>(v)) {
          char b[3];
          std::snprintf(b, sizeof b, verb == 'x' ? "%02x" : "%02X", c);
          out += b;
        }
        return out;
      }
      return BadVerb(verb, v);
    }
    case 'c':
      // %c encodes the integer as a UTF-8 code point: 65 gives "A".
      if (v.index() == 2 || v.index() == 3) {
        std::uint64_t cp = v.index() == 2 ? static_cast<std::uint64_t>(std::get<std::int64_t>(v)) : std::get<std::uint64_t>(v);
        utf8proc_uint8_t buf[4];
        auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
        return std::string(reinterpret_cast<char*>(buf), n);
      }
      return BadVerb(verb, v);
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
      // %F renders as %f. A signed integer is converted to double; an unsigned one falls through
      // to the marker.
      if (v.index() == 4) return FloatText(std::get<double>(v), verb == 'F' ? 'f' : verb, s);
      if (v.index() == 2) return FloatText(static_cast<double>(std::get<std::int64_t>(v)), verb, s);
      return BadVerb(verb, v);
    default:
      return BadVerb(verb, v);
  }
}

}  // namespace

std::string Format(std::string_view f, std::initializer_list<Arg> args) {
  std::string out;
  out.reserve(f.size() + 16 * args.size());
  auto it = args.begin();
  std::size_t i = 0;
  while (i < f.size()) {
    char c = f[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    // A lone % at the end becomes %!(NOVERB) and ends the output.
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    // %% writes one %, and it consumes no argument.
    if (f[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    Spec s;
    // Flags may repeat in any order. A 0 after - is ignored, and a - after 0 leaves zero set,
    // where Pad's minus branch wins.
    for (; i < f.size(); ++i) {
      char g = f[i];
      if (g == '-') s.minus = true;
      else if (g == '+') s.plus = true;
      else if (g == '#') s.sharp = true;
      else if (g == ' ') s.space = true;
      else if (g == '0') s.zero = !s.minus;
      else break;
    }
    // As in Go, a width or precision beyond a million is none: written out
    // it ends the directive, taken from an argument it is reported.
    constexpr std::int64_t kTooLarge = 1000000;
    // False when an argument was reported as unusable.
    auto number = [&](int& dst, const char* bad) {
      // * takes the value from the next argument. A non-int argument counts as 0, and when no
      // argument is left, dst is unchanged.
      if (i < f.size() && f[i] == '*') {
        ++i;
        if (it != args.end()) {
          const auto& v = it->value();
          std::int64_t n = v.index() == 2 ? std::get<std::int64_t>(v) : 0;
          ++it;
          if (n > kTooLarge || n < -kTooLarge) {
            out += bad;
            return false;
          }
          dst = static_cast<int>(n);
        }
        return true;
      }
      int n = -1;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        // Once n exceeds a million and another digit follows, the rest of the format is skipped,
        // so the NOVERB check below stops the output.
        if (n > kTooLarge) {
          i = f.size();
          return true;
        }
        n = (n < 0 ? 0 : n * 10) + (f[i++] - '0');
      }
      dst = n;
      return true;
    };
    number(s.width, "%!(BADWIDTH)");
    // A negative width from * means left-justify: -5 becomes width 5 with minus set.
    if (s.width < -1) {
      s.minus = true;
      s.width = -s.width;
    }
    if (i < f.size() && f[i] == '.') {
      ++i;
      // A bare '.' or a negative * precision means precision 0.
      if (number(s.prec, "%!(BADPREC)") && s.prec < 0) s.prec = 0;
    }
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = f[i++];
    // The directive is still consumed when no argument is left: "%d" with none gives
    // "%!d(MISSING)".
    if (it == args.end()) {
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    // Padding applies to the whole rendered text, including bad-verb markers.
    Pad(out, FormatOne(verb, s, it->value()), s);
    ++it;
  }
  // Unused arguments are listed at the end: Format("x", {1}) gives "x%!(EXTRA int=1)".
  if (it != args.end()) {
    out += "%!(EXTRA ";
    for (bool first = true; it != args.end(); ++it, first = false) {
      if (!first) out += ", ";
      out += TypeName(it->value()) + "=" + ValueText(it->value(), Spec{});
    }
    out += ")";
  }
  return out;
}

errors::Error ErrorfV(std::string_view f, std::initializer_list<Arg> args) {
  std::string text = Format(f, args);
  // Find the argument that the first %w consumes.
  auto it = args.begin();
  for (std::size_t i = 0; i < f.size() && it != args.end(); ++i) {
    if (f[i] != '%') continue;
    ++i;
    if (i < f.size() && f[i] == '%') continue;
    // Skips flag, width and precision characters. Each * consumed an argument in Format, so the
    // iterator advances here too.
    while (i < f.size() && std::string_view("-+# 0123456789.*").find(f[i]) != std::string_view::npos) {
      if (f[i] == '*') ++it;
      ++i;
    }
    if (i >= f.size() || it == args.end()) break;
    // Only an error that tests true is wrapped. A %w on anything else consumes its argument, and
    // the search continues.
    if (f[i] == 'w' && it->value().index() == 6 && std::get<errors::Error>(it->value()))
      return errors::WithText(std::move(text), std::get<errors::Error>(it->value()));
    ++it;
  }
  return errors::New(std::move(text));
}

namespace {
// Parallel tables: each control character shares its index with its escape letter, so '\n' pairs
// with 'n'.
constexpr std::string_view kControls = "\a\b\f\n\r\t\v", kLetters = "abfnrtv";
}  // namespace

// 0 when c has no single-letter escape; UnescapeLetter is the reverse lookup.
char EscapeLetter(char c) {
  auto p = kControls.find(c);
  return p == std::string_view::npos ? 0 : kLetters[p];
}

char UnescapeLetter(char letter) {
  auto p = kLetters.find(letter);
  return p == std::string_view::npos ? 0 : kControls[p];
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    // A byte that starts no valid UTF-8 sequence is written as \x with two hex digits and skipped
    // alone, so decoding restarts at the next byte.
    if (n <= 0) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += b;
      ++i;
      continue;
    }
    // A quote or backslash gets a backslash; an ASCII control with a letter gets that letter, so a
    // tab becomes \t.
    char letter = cp == '"' || cp == '\\' ? static_cast<char>(cp) : cp < 0x80 ? EscapeLetter(static_cast<char>(cp)) : 0;
    auto cat = utf8proc_category(cp);
    // Control, format, surrogate, private-use, unassigned and separator categories count as
    // unprintable; only the plain space is excepted.
    bool printable = cp == ' ' ||
                     !(cat == UTF8PROC_CATEGORY_CC || cat == UTF8PROC_CATEGORY_CF || cat == UTF8PROC_CATEGORY_CS ||
                       cat == UTF8PROC_CATEGORY_CO || cat == UTF8PROC_CATEGORY_CN || cat == UTF8PROC_CATEGORY_ZS ||
                       cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP);
    if (letter) {
      out += '\\';
      out += letter;
    } else if (printable) {
      out.append(s.substr(i, static_cast<std::size_t>(n)));
    } else {
      char b[16];
      if (cp < 0x80) std::snprintf(b, sizeof b, "\\x%02x", cp);
      else if (cp < 0x10000) std::snprintf(b, sizeof b, "\\u%04x", cp);
      else std::snprintf(b, sizeof b, "\\U%08x", cp);
      out += b;
    }
    i += static_cast<std::size_t>(n);
  }
  return out + "\"";
}

// Shortest round-trip digits from to_chars. The layout is scientific when the exponent is below -4
// or at least 6, fixed otherwise: 1234567 gives "1.234567e+06", and 0.00012 gives "0.00012".
std::string FormatFloat(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  // Zero keeps its sign.
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);  // e.g. -1.2345e+06
  auto epos = sci.find('e');
  int exp = std::stoi(sci.substr(epos + 1));
  if (exp < -4 || exp >= 6) {
    // Go prints at least two exponent digits.
    std::string mant = sci.substr(0, epos);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return mant + eb;
  }
  r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Hours, minutes and seconds, with units below an hour omitted only at the front: 90500 ms gives
// "1m30.5s", 3600000 gives "1h0m0s", and 250 gives "250ms".
std::string FormatDuration(std::chrono::milliseconds d) {
  long long ms = d.count();
  std::string sign;
  if (ms < 0) {
    sign = "-";
    ms = -ms;
  }
  if (ms == 0) return "0s";
  if (ms < 1000) return sign + std::to_string(ms) + "ms";
  // Seconds with their fraction, trailing zeros dropped.
  auto seconds = [](long long ms) {
    std::string s = std::to_string(ms / 1000);
    if (long long frac = ms % 1000) {
      char buf[8];
      std::snprintf(buf, sizeof buf, ".%03lld", frac);
      std::string f = buf;
      while (f.back() == '0') f.pop_back();
      s += f;
    }
    return s + "s";
  };
  // m is the minutes within the hour, and seconds() receives the milliseconds within the minute.
  long long h = ms / 3600000, m = ms / 60000 % 60;
  std::string out = sign;
  if (h > 0) out += std::to_string(h) + "h";
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  return out + seconds(ms % 60000);
}

}  // namespace draxl::strfmt
