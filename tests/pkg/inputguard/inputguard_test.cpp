/*
 * Checks three input guards. Validate rejects text that is not well-formed UTF-8 or that holds
 * control characters, and returns an InvalidInputError carrying the reason and the value.
 * ValidateRequestPath rejects dot segments and encoded or raw separators in the path part of a
 * request, with a strict flag that changes how an encoded slash is treated. RedactPath replaces
 * the segments that follow known path words with a placeholder.
 */
#include "pkg/inputguard/inputguard.h"

#include <gtest/gtest.h>

namespace draxl::inputguard {
namespace {

TEST(Validate, Table) {
  struct Case {
    std::string in;
    // An empty reason means the input must be accepted.
    std::string reason;  // empty: accepted
  };
  // Control characters cover C0, DEL and the C1 range (U+0085, U+009F) but not U+00A0. Overlong,
  // surrogate and truncated encodings count as invalid UTF-8. When both problems are present, the
  // encoding error is reported.
  const Case cases[] = {
      {"/workspaces/{workspace}/runs", ""},
      {"caf\xC3\xA9", ""},             // U+00E9
      {"\xE4\xB8\xAD", ""},            // U+4E2D
      {"\xF0\x9F\x98\x80", ""},        // outside the BMP
      {"../vars.vlvars", ""},          // file names stay usable
      {"", ""},
      {"a\nb", "contains a control character"},
      {"a\tb", "contains a control character"},
      {std::string("a\0b", 3), "contains a control character"},
      {"a\x7F", "contains a control character"},
      {"a\xC2\x85", "contains a control character"},  // U+0085
      {"a\xC2\x9F", "contains a control character"},  // U+009F
      {"a\xC2\xA0", ""},                               // U+00A0
      {"a\xFF", "contains invalid UTF-8"},
      {"a\xC3", "contains invalid UTF-8"},             // cut sequence
      {"\xC0\xAF", "contains invalid UTF-8"},          // overlong "/"
      {"\xED\xA0\x80", "contains invalid UTF-8"},      // surrogate
      {"\xFF\n", "contains invalid UTF-8"},            // encoding checked first
  };
  for (const auto& c : cases) {
    auto st = Validate(c.in);
    if (c.reason.empty()) {
      EXPECT_TRUE(st) << c.in;
      continue;
    }
    ASSERT_FALSE(st) << c.in;
    auto* e = st.error().As<InvalidInputError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Reason, c.reason) << c.in;
    EXPECT_EQ(e->Value, c.in);
  }
}

// The message quotes the value with escapes. A value longer than 80 bytes is cut to 80 followed by
// "...", so 99 x's plus a newline shows 80 x's. A short value is shown whole, with its newline
// written as \n.
TEST(Validate, LongValueIsCutInMessage) {
  std::string v(99, 'x');
  v += '\n';
  auto st = Validate(v);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "invalid input \"" + std::string(80, 'x') + "...\": contains a control character");
  auto short_ = Validate("a\nb");
  EXPECT_EQ(short_.error().Text(), "invalid input \"a\\nb\": contains a control character");
}

TEST(ValidateRequestPath, Table) {
  struct Case {
    std::string path;
    bool strict;
    bool ok;
  };
  // Only the part before '?' is checked. "..." and ".hidden" are names, not dot segments. Encoded
  // dots and encoded backslashes are refused. In strict mode "ws-1%2F.." is refused, while the
  // non-strict mode reads it as one segment.
  const Case cases[] = {
      {"/api/v2/workspaces/ws-1", true, true},
      {"/api/v2/workspaces/ws-1?x=../y", true, true},  // the query is not a path
      {"/api/v2/projects/prj-1/workspaces/..", true, false},
      {"/api/v2/projects/prj-1/workspaces/..", false, false},
      {"/api/v2/workspaces/./ws-1", false, false},
      {"/api/v2/workspaces/%2e%2E", true, false},
      {"/api/v2/workspaces/.%2e/x", false, false},
      {"/api/v2/workspaces/ws-1%2F..", true, false},
      {"/api/v2/workspaces/ws-1%2f..", false, true},   // one segment ("ws-1/..") when not strict
      {"/api/v2/workspaces/ws%5C1", true, false},
      {"/api/v2/workspaces\\ws-1", true, false},
      {"/api/v2/workspaces/...", true, true},          // three dots is a name
      {"/api/v2/workspaces/.hidden", true, true},
      {"/api/v2/workspaces/ws-1/", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bool(ValidateRequestPath(c.path, c.strict)), c.ok) << c.path << " strict=" << c.strict;
  }
}

TEST(RedactPath, Table) {
  // Segments after "organizations" and "object", the three after "modules", and the two after
  // "registry-providers/private" are replaced. Other paths pass through unchanged, and only the
  // first match of each pattern is replaced.
  const std::pair<std::string, std::string> cases[] = {
      {"/api/v2/organizations/acme/workspaces/prod/runs", "/api/v2/organizations/<redacted>/workspaces/<redacted>/runs"},
      {"/api/v2/organizations/acme", "/api/v2/organizations/<redacted>"},
      {"/api/v2/organizations/acme/projects", "/api/v2/organizations/<redacted>/projects"},
      {"/api/v2/workspaces/ws-1", "/api/v2/workspaces/ws-1"},
      {"/v1/object/abc123/x", "/v1/object/<redacted>/x"},
      {"/v1/modules/ns/name/prov/versions", "/v1/modules/<redacted>/<redacted>/<redacted>/versions"},
      {"/api/v2/organizations/o/registry-providers/private/ns/name",
       "/api/v2/organizations/<redacted>/registry-providers/private/<redacted>/<redacted>"},
      // Only the first match of each pattern.
      {"/organizations/a/organizations/b", "/organizations/<redacted>/organizations/b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(RedactPath(in), want) << in;
}

}  // namespace
}  // namespace draxl::inputguard
