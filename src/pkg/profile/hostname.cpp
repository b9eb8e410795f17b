// Host-name normalisation: IP literals in canonical form, URLs reduced to
// their host, names in their IDNA lookup form.
#include <arpa/inet.h>
#include <idn2.h>

#include "lib/strfmt/strfmt.h"
#include "pkg/profile/profile.h"

namespace draxl::profile {

namespace {

struct HostPort {
  std::string host, port;
};

// A host, a colon and a port; an IPv6 host in square brackets.
std::optional<HostPort> splitHostPort(std::string_view s) {
  auto colon = s.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = s.substr(0, colon), port = s.substr(colon + 1);
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
    if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  } else if (host.find_first_of(":[]") != std::string_view::npos) {
    return std::nullopt;
  }
  if (port.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  return HostPort{std::string(host), std::string(port)};
}

std::optional<std::string> canonicalIP(const std::string& host, const std::string& port) {
  std::string suffix = port.empty() ? "" : ":" + port;
  unsigned char buf[16];
  char text[INET6_ADDRSTRLEN];
  if (::inet_pton(AF_INET, host.c_str(), buf) == 1) {
    ::inet_ntop(AF_INET, buf, text, sizeof text);
    return std::string(text) + suffix;
  }
  if (::inet_pton(AF_INET6, host.c_str(), buf) == 1) {
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(mapped, mapped + 12, buf)) {
      ::inet_ntop(AF_INET, buf + 12, text, sizeof text);
      return std::string(text) + suffix;
    }
    ::inet_ntop(AF_INET6, buf, text, sizeof text);
    return "[" + std::string(text) + "]" + suffix;
  }
  return std::nullopt;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Characters a URL host may hold unescaped.
bool hostChar(unsigned char c) {
  if (c >= 0x80 || isAlpha(char(c)) || isDigit(char(c))) return true;
  return std::string_view("-._~!$&'()*+,;=:[]<>\"%").find(char(c)) != std::string_view::npos;
}

// The URL reading of the input: the host part when the input has a scheme
// (or starts with "//") and an authority; the whole input otherwise; nothing
// when the input is not a URL.
std::optional<std::string> urlCandidate(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return std::nullopt;
  }
  std::string rest = s;
  bool scheme = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (isAlpha(c)) continue;
    if ((isDigit(c) || c == '+' || c == '-' || c == '.') && i > 0) continue;
    if (c == ':') {
      if (i == 0) return std::nullopt;  // missing protocol scheme
      scheme = true;
      rest = s.substr(i + 1);
    }
    break;
  }
  auto cut = rest.find_first_of("?#");
  if (cut != std::string::npos) rest = rest.substr(0, cut);
  if ((scheme || s.starts_with("//")) && rest.starts_with("//")) {
    std::string authority = rest.substr(2, rest.find('/', 2) == std::string::npos ? std::string::npos : rest.find('/', 2) - 2);
    auto at = authority.rfind('@');
    std::string host = at == std::string::npos ? authority : authority.substr(at + 1);
    for (unsigned char c : host)
      if (!hostChar(c)) return std::nullopt;
    // A port after the host must be digits.
    if (!host.empty() && host.front() != '[') {
      auto colon = host.find(':');
      if (colon != std::string::npos) {
        for (char c : host.substr(colon + 1))
          if (!isDigit(c)) return std::nullopt;
      }
    }
    return host;
  }
  if (!scheme) {
    // Without a scheme, a colon in the first path segment is not a URL.
    std::string first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string::npos) return std::nullopt;
  }
  return s;
}

std::optional<std::string> idnaLookup(const std::string& s) {
  if (s.empty()) return s;
  // The lookup form holds only letters, digits, hyphens and points; other
  // ASCII characters (spaces, colons, ...) are not silently dropped or mapped.
  for (unsigned char c : s)
    if (c < 0x80 && !isAlpha(char(c)) && !isDigit(char(c)) && c != '-' && c != '.') return std::nullopt;
  char* out = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(s.c_str()), reinterpret_cast<uint8_t**>(&out),
                          IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL | IDN2_USE_STD3_ASCII_RULES);
  if (rc != IDN2_OK) return std::nullopt;
  std::string r(out);
  idn2_free(out);
  for (char c : r)
    if (!isAlpha(c) && !isDigit(c) && c != '-' && c != '.') return std::nullopt;
  return r;
}

// Letters, digits, points and hyphens, then optionally a colon and digits.
bool plainHost(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && (isAlpha(s[i]) || isDigit(s[i]) || s[i] == '.' || s[i] == '-')) ++i;
  if (i == 0) return false;
  if (i == s.size()) return true;
  if (s[i] != ':' || i + 1 == s.size()) return false;
  for (++i; i < s.size(); ++i)
    if (!isDigit(s[i])) return false;
  return true;
}

}  // namespace

errors::Result<std::string> NormalizeHostname(std::string_view input) {
  std::string in(input);
  // IP literals first.
  std::string host = in, port;
  if (auto hp = splitHostPort(in)) {
    host = hp->host;
    port = hp->port;
  } else if (in.size() >= 2 && in.front() == '[' && in.back() == ']') {
    host = in.substr(1, in.size() - 2);
  }
  if (auto ip = canonicalIP(host, port)) return *ip;

  auto invalid = [](const std::string& what) {
    return errors::Fail(
        errors::New(strfmt::Sprintf("invalid hostname %q: must be a valid hostname (with optional port)", what)));
  };
  auto candidate = urlCandidate(in);
  if (!candidate) return invalid(in);
  if (auto ascii = idnaLookup(*candidate)) return *ascii;
  if (plainHost(*candidate)) return *candidate;
  return invalid(*candidate);
}

}  // namespace draxl::profile
