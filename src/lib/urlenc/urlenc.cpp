/*
 * Percent-encodes and decodes URL parts byte by byte, writing upper-case hex digits from kHex.
 * Escape takes a keep predicate, and PathEscape passes keepInSegment to it, while QueryEscape has
 * its own loop so that spaces become "+". Both decoders share unescape and differ only in whether
 * "+" means a space.
 */
#include "lib/urlenc/urlenc.h"

#include <cctype>
#include <cstring>

namespace draxl::urlenc {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (plusIsSpace && s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The c != 0 check is needed because strchr also finds the terminating NUL when asked for 0.
bool keepInSegment(unsigned char c) { return IsUnreserved(c) || (c != 0 && std::strchr("$&+:=@", c) != nullptr); }

}  // namespace

bool IsUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

std::string Escape(std::string_view s, bool (*keep)(unsigned char)) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c != 0 && keep(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble then low nibble, so "/" (0x2F) becomes "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string QueryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string QueryUnescape(std::string_view s) { return unescape(s, true); }

std::string Unescape(std::string_view s) { return unescape(s, false); }

std::string PathEscape(std::string_view s) { return Escape(s, keepInSegment); }

}  // namespace draxl::urlenc
