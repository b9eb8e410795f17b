/*
 * URL handling for the request pipeline. ParseURL splits text into decoded parts and keeps the
 * escaped path only when re-encoding would not reproduce it; String rebuilds the text;
 * ResolveReference resolves per RFC 3986 with dot-segment removal. Segments and query values
 * escape everything but unreserved characters, while whole paths also keep the delimiters. Headers
 * is a vector searched without regard to case, and the date helpers convert to and from UTC.
 */
#include "lib/apiclient/http.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

#include "lib/strfmt/strfmt.h"
#include "lib/urlenc/urlenc.h"

namespace draxl::apiclient {

namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string toLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lower(c);
  return out;
}

// Characters left as they are in a whole path: the unreserved ones, the sub-delimiters, ":", "@"
// and "/".
bool keepInPath(unsigned char c) {
  return urlenc::IsUnreserved(c) || std::strchr("!$&'()*+,;=:@/", c) != nullptr;
}

// RFC 3986 5.2.4.
std::string removeDotSegments(std::string_view in) {
  // Example: "/a/b/../c/./" gives segments a, b, .., c, . and a final empty one; ".." drops b, and
  // the result is "/a/c/".
  std::vector<std::string> out;
  bool absolute = !in.empty() && in[0] == '/';
  size_t i = absolute ? 1 : 0;
  bool trailing = false;
  // The bound includes size(), so a path ending in "/" yields a last empty segment, which keeps
  // the trailing slash.
  while (i <= in.size()) {
    size_t j = in.find('/', i);
    if (j == std::string_view::npos) j = in.size();
    std::string_view seg = in.substr(i, j - i);
    trailing = false;
    if (seg == ".") {
      trailing = true;
    } else if (seg == "..") {
      if (!out.empty()) out.pop_back();
      trailing = true;
    } else {
      out.emplace_back(seg);
    }
    i = j + 1;
  }
  std::string r = absolute ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) {
    if (k) r += '/';
    r += out[k];
  }
  // A path ending in a dot segment still names a directory: "a/." becomes "a/", and "/a/.."
  // becomes "/".
  if (trailing && (r.empty() || r.back() != '/')) r += '/';
  return r;
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Everything outside the unreserved set is escaped, so "/" and space are escaped too.
std::string EscapePathSegment(std::string_view s) { return urlenc::Escape(s, urlenc::IsUnreserved); }

errors::Status CheckPathSegment(std::string_view s) {
  if (s.empty() || s == "." || s == "..")
    return errors::Fail(errors::New(strfmt::Sprintf("%q is not a valid path segment", s)));
  return {};
}
std::string EscapeQuery(std::string_view s) { return urlenc::Escape(s, urlenc::IsUnreserved); }

// Only %XX with two hex digits decodes, and "+" stays "+". A short or non-hex escape such as "%4"
// or "%zz" fails, and the error quotes at most three characters of it.
errors::Result<std::string> Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      std::string bad(s.substr(i, std::min<size_t>(3, s.size() - i)));
      return errors::Fail(errors::New(strfmt::Sprintf("invalid URL escape %q", bad)));
    }
    out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

std::string URL::EffectivePort() const {
  if (!Port.empty()) return Port;
  if (Scheme == "https") return "443";
  if (Scheme == "http") return "80";
  return "";
}

std::string URL::HostPort() const {
  std::string h = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
  return Port.empty() ? h : h + ":" + Port;
}

std::string URL::EscapedPath() const { return !RawPath.empty() ? RawPath : urlenc::Escape(Path, keepInPath); }

// A relative path after a host gets a leading "/". The query goes out as stored, while the
// fragment is escaped with the path rules.
std::string URL::String() const {
  std::string s;
  if (!Scheme.empty()) s += Scheme + "://" + HostPort();
  std::string p = EscapedPath();
  if (!Scheme.empty() && !p.empty() && p[0] != '/') s += '/';
  s += p;
  if (!RawQuery.empty()) s += "?" + RawQuery;
  if (!Fragment.empty()) s += "#" + urlenc::Escape(Fragment, keepInPath);
  return s;
}

bool URL::SameOrigin(const URL& o) const {
  return EqualFold(Scheme, o.Scheme) && EqualFold(Host, o.Host) && EffectivePort() == o.EffectivePort();
}

errors::Result<URL> ParseURL(std::string_view text) {
  auto fail = [&](std::string why) {
    return errors::Fail(errors::New(strfmt::Sprintf("parse %q: %s", std::string(text), why)));
  };
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return fail("invalid control character in URL");
  URL u;
  std::string_view rest = text;
  // The fragment is split off before the query, so a "?" inside a fragment stays in the fragment.
  if (auto h = rest.find('#'); h != std::string_view::npos) {
    auto f = Unescape(rest.substr(h + 1));
    if (!f) return fail(f.error().Text());
    u.Fragment = *f;
    rest = rest.substr(0, h);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // A scheme is letters, digits, "+", "-", "." before the first ":" that comes before any "/".
  if (auto c = rest.find(':'); c != std::string_view::npos && c > 0 && rest.substr(0, c).find('/') == std::string_view::npos) {
    std::string_view scheme = rest.substr(0, c);
    bool ok = std::isalpha(static_cast<unsigned char>(scheme[0]));
    for (unsigned char ch : scheme) ok = ok && (std::isalnum(ch) || ch == '+' || ch == '-' || ch == '.');
    if (!ok) return fail("first path segment in URL cannot contain colon");
    u.Scheme = toLower(scheme);
    rest = rest.substr(c + 1);
    if (!rest.starts_with("//")) return fail("missing host");
  }
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    size_t end = rest.find('/');
    std::string_view auth = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (auth.find('@') != std::string_view::npos) return fail("user information in URLs is not supported");
    std::string_view host = auth, port;
    // "[::1]:8080" gives host "::1" and port "8080"; any text after "]" must start with ":".
    if (auth.starts_with("[")) {
      auto rb = auth.find(']');
      if (rb == std::string_view::npos) return fail("missing ']' in host");
      host = auth.substr(1, rb - 1);
      std::string_view after = auth.substr(rb + 1);
      if (!after.empty()) {
        if (after[0] != ':') return fail("invalid port");
        port = after.substr(1);
      }
    } else if (auto pc = auth.rfind(':'); pc != std::string_view::npos) {
      host = auth.substr(0, pc);
      port = auth.substr(pc + 1);
    }
    for (unsigned char ch : port)
      if (!std::isdigit(ch)) return fail(strfmt::Sprintf("invalid port %q after host", ":" + std::string(port)));
    for (unsigned char ch : host)
      if (std::isspace(ch) || ch == '%' || ch == '/' || ch == '\\') return fail("invalid character in host name");
    u.Host = toLower(host);
    u.Port = std::string(port);
    if (!u.Scheme.empty() && u.Host.empty()) return fail("missing host");
  }
  auto p = Unescape(rest);
  if (!p) return fail(p.error().Text());
  u.Path = *p;
  // Example: "/a%2Fb" decodes to "/a/b", which re-escapes as "/a/b", so RawPath keeps "/a%2Fb" to
  // preserve the escaped slash.
  if (urlenc::Escape(u.Path, keepInPath) != rest) u.RawPath = std::string(rest);
  return u;
}

// There are three cases. A ref with a scheme keeps everything but has its path cleaned, and
// "//h/p" takes only the base's scheme. Any other ref uses the base's scheme, host and port and
// merges its path with the base's.
URL ResolveReference(const URL& base, const URL& ref) {
  URL u = ref;
  if (!ref.Scheme.empty()) {
    u.Path = removeDotSegments(ref.Path);
  } else if (!ref.Host.empty()) {
    u.Scheme = base.Scheme;
    u.Path = removeDotSegments(ref.Path);
  } else {
    u.Scheme = base.Scheme;
    u.Host = base.Host;
    u.Port = base.Port;
    // An empty ref path keeps the base's path, and the base's query too unless the ref brings its
    // own.
    if (ref.Path.empty() && ref.RawPath.empty()) {
      u.Path = base.Path;
      u.RawPath = base.RawPath;
      if (ref.RawQuery.empty()) u.RawQuery = base.RawQuery;
      return u;
    }
    std::string rawRef = ref.EscapedPath();
    std::string merged;
    if (rawRef.starts_with("/")) {
      merged = rawRef;
    } else {
      std::string bp = base.EscapedPath();
      auto slash = bp.rfind('/');
      // A relative path replaces the base's last segment: base "/a/b/c" with "d/../e" merges to
      // "/a/b/d/../e", which is cleaned to "/a/b/e".
      merged = (slash == std::string::npos ? "/" : bp.substr(0, slash + 1)) + rawRef;
    }
    std::string cleaned = removeDotSegments(merged);
    auto p = Unescape(cleaned);
    u.Path = p ? *p : cleaned;
    u.RawPath = urlenc::Escape(u.Path, keepInPath) != cleaned ? cleaned : "";
    return u;
  }
  // The first two cases clean only the decoded path, so any escaped form of the ref is dropped.
  u.RawPath.clear();
  return u;
}

void Headers::Set(const std::string& name, std::string value) {
  // Del followed by Add moves the name to the end of the list, after all other headers.
  Del(name);
  Add(name, std::move(value));
}

void Headers::Del(const std::string& name) {
  std::erase_if(h_, [&](const auto& p) { return EqualFold(p.first, name); });
}

std::string Headers::Get(const std::string& name) const {
  for (const auto& [k, v] : h_)
    if (EqualFold(k, name)) return v;
  return "";
}

std::vector<std::string> Headers::Values(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : h_)
    if (EqualFold(k, name)) out.push_back(v);
  return out;
}

bool Headers::Has(const std::string& name) const {
  return std::any_of(h_.begin(), h_.end(), [&](const auto& p) { return EqualFold(p.first, name); });
}

// The date is formatted in UTC with fixed English names; time_t 0 gives "Thu, 01 Jan 1970 00:00:00
// GMT".
std::string FormatHTTPDate(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return strfmt::Sprintf("%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                         tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<std::chrono::system_clock::time_point> ParseHTTPDate(std::string_view s) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // "Mon, 02 Jan 2006 15:04:05 GMT"
  char wd[4] = {}, mon[4] = {}, zone[8] = {};
  int day = 0, year = 0, hh = 0, mm = 0, ss = 0, n = 0;
  std::string str(s);
  // All eight fields must match and %n must reach the end, so trailing text fails; the weekday is
  // read but never checked.
  if (std::sscanf(str.c_str(), "%3[A-Za-z], %d %3s %d %d:%d:%d %7s%n", wd, &day, mon, &year, &hh, &mm, &ss, zone, &n) != 8 ||
      static_cast<size_t>(n) != str.size())
    return std::nullopt;
  int m = -1;
  for (int i = 0; i < 12; ++i)
    if (std::strcmp(mon, months[i]) == 0) m = i;
  std::string z(zone);
  // The zone must be three or more upper-case letters; its value is not checked against any list.
  if (m < 0 || z.size() < 3 || !std::all_of(z.begin(), z.end(), [](unsigned char c) { return std::isupper(c); }))
    return std::nullopt;
  // Second 60 is allowed for a leap second, and timegm carries it into the next minute.
  if (day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60 || year < 1970) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = m;
  tm.tm_mday = day;
  tm.tm_hour = hh;
  tm.tm_min = mm;
  tm.tm_sec = ss;
  // Zone abbreviations other than GMT/UTC are taken as UTC, as their offsets are unknown.
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

}  // namespace draxl::apiclient
