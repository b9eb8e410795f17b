/*
 * Checks user-supplied strings and request paths, and redacts identifying segments from paths.
 * Validate decodes strict UTF-8 through decodeRune, and ValidateRequestPath percent-decodes each
 * path segment; both report failures as InvalidInputError through reject. RedactPath passes the
 * path through a fixed series of patterns with redactFirst, and each pattern rewrites only its
 * leftmost match.
 */
#include "pkg/inputguard/inputguard.h"

#include <cctype>
#include <vector>

#include "lib/strfmt/strfmt.h"
#include "lib/urlenc/urlenc.h"

namespace draxl::inputguard {

namespace {

constexpr std::size_t kShownBytes = 80;

errors::Status reject(std::string_view value, std::string reason) {
  return errors::Fail(errors::Make<InvalidInputError>(std::string(value), std::move(reason)));
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when invalid.
std::size_t decodeRune(std::string_view s, std::size_t i, char32_t& r) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    r = b;
    return 1;
  }
  // The lead byte fixes the length and its payload bits, and min rejects overlong forms:
  // "\xC0\x80" decodes to 0, below 0x80, and fails, as do surrogates and values above U+10FFFF.
  std::size_t n;
  char32_t min;
  if ((b & 0xE0) == 0xC0) {
    n = 2, r = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, r = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, r = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    r = (r << 6) | (c & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  return n;
}


}  // namespace

std::string InvalidInputError::Text() const {
  std::string shown = Value;
  if (shown.size() > kShownBytes) shown = shown.substr(0, kShownBytes) + "...";
  return strfmt::Sprintf("invalid input %q: %s", shown, Reason);
}

errors::Status Validate(std::string_view value) {
  bool control = false;
  // The whole string is decoded before a control character is reported, so invalid UTF-8 wins even
  // when a control character comes first; an empty string passes.
  for (std::size_t i = 0; i < value.size();) {
    char32_t r;
    std::size_t n = decodeRune(value, i, r);
    if (n == 0) return reject(value, "contains invalid UTF-8");
    if (r <= 0x1F || (r >= 0x7F && r <= 0x9F)) control = true;
    i += n;
  }
  if (control) return reject(value, "contains a control character");
  return {};
}

errors::Status ValidateRequestPath(std::string_view path, bool strict) {
  std::string_view p = path.substr(0, path.find_first_of("?#"));
  // Raw backslashes are checked before decoding; encoded ones are caught per segment below.
  if (strict && p.find('\\') != std::string_view::npos) return reject(path, "contains a backslash");
  std::size_t start = 0;
  // Running until start == size also visits the empty segments before a leading slash and after a
  // trailing one, and these pass; "/a/%2e%2E/b" fails because its third segment decodes to "..".
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    std::string_view raw = p.substr(start, end - start);
    std::string seg = urlenc::Unescape(raw);
    // A segment decoding to "." or ".." is a dot segment however it is spelled.
    if (seg == "." || seg == "..") return reject(path, "contains a dot path segment");
    if (strict && seg.find_first_of("/\\") != std::string::npos) {
      return reject(path, "contains an encoded path separator");
    }
    start = end + 1;
  }
  return {};
}

namespace {

// A redaction pattern: literals and captures of one or more characters of
// a class. Every capture is followed by a literal starting with "/" (which
// no class holds) or ends the pattern, so greedy matching needs no
// backtracking.
struct Piece {
  // A piece without a class is matched as literal text; a class turns the piece into a capture.
  std::string_view literal;       // empty for a capture
  bool (*inClass)(char) = nullptr;
};

bool notSlash(char c) { return c != '/'; }
bool alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Replaces each capture of the leftmost match by "<redacted>".
std::string redactFirst(const std::string& s, std::initializer_list<Piece> pat) {
  // Tries every start position in turn; captures are greedy and need at least one character, and
  // the first start where all pieces match is the one rewritten.
  for (std::size_t start = 0; start < s.size(); ++start) {
    std::size_t i = start;
    std::vector<std::pair<std::size_t, std::size_t>> caps;
    bool ok = true;
    for (const auto& p : pat) {
      if (p.inClass == nullptr) {
        if (s.compare(i, p.literal.size(), p.literal) != 0) {
          ok = false;
          break;
        }
        i += p.literal.size();
        continue;
      }
      std::size_t j = i;
      while (j < s.size() && p.inClass(s[j])) ++j;
      if (j == i) {
        ok = false;
        break;
      }
      caps.emplace_back(i, j);
      i = j;
    }
    if (!ok) continue;
    std::string out;
    std::size_t pos = 0;
    for (auto [b, e] : caps) {
      out.append(s, pos, b - pos);
      out += "<redacted>";
      pos = e;
    }
    out.append(s, pos);
    return out;
  }
  return s;
}

}  // namespace

// "/organizations/o1/workspaces/w1/runs" becomes
// "/organizations/<redacted>/workspaces/<redacted>/runs"; the organization-only pattern then
// matches the already redacted name and leaves the path as it is.
std::string RedactPath(std::string_view path) {
  const Piece seg{"", notSlash};
  std::string s(path);
  s = redactFirst(s, {{"/organizations/"}, seg, {"/workspaces/"}, seg});
  s = redactFirst(s, {{"/organizations/"}, seg});
  s = redactFirst(s, {{"/v1/object/"}, {"", alnum}});
  s = redactFirst(s, {{"/v1/modules/"}, seg, {"/"}, seg, {"/"}, seg});
  s = redactFirst(s, {{"/registry-providers/private/"}, seg, {"/"}, seg});
  return s;
}

}  // namespace draxl::inputguard
