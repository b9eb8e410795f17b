// What the document suggests for requests it does not describe.
#include <gtest/gtest.h>

#include "pkg/openapi/openapi.h"

namespace draxl::openapi {
namespace {

// Builds the embedded schema on the first call only; the function-local static then gives every
// test the same shared instance.
std::shared_ptr<const Schema> embedded() {
  static auto s = LoadEmbeddedSchema();
  return s;
}

// Each case is (request path, template, expected). A placeholder takes exactly one segment:
// "/workspaces" fails for lack of one and "/workspaces/ws-1/runs" fails for one too many. A
// trailing slash is still accepted. Literal segments must match whole, so "workspace" does not
// match "workspaces".
TEST(MatchesTemplate, PlaceholdersTakeOneSegment) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"/workspaces/ws-1", "/workspaces/{workspace_id}", true},
      {"/workspaces/ws-1/", "/workspaces/{workspace_id}", true},
      {"/workspaces", "/workspaces/{workspace_id}", false},
      {"/workspaces/ws-1/runs", "/workspaces/{workspace_id}", false},
      {"/organizations/acme/workspaces", "/organizations/{organization_name}/workspaces", true},
      {"/organizations/acme/workspace", "/organizations/{organization_name}/workspaces", false},
      {"/ping", "/ping", true},
  };
  for (const auto& [path, tmpl, want] : cases) EXPECT_EQ(MatchesTemplate(path, tmpl), want) << path << " " << tmpl;
}

// Keeps the order in which HintForRequest ranked its suggestions, so the cases can check which
// ones lead.
std::vector<std::string> ids(const RequestHint& h) {
  std::vector<std::string> out;
  for (const auto& op : h.Nearest) out.push_back(op.OperationID());
  return out;
}

// Each case lists only the leading IDs; later suggestions, up to the cap of 3, are not checked.
// The first two cases use the same mistyped path and differ only in method, which swaps the top
// two suggestions.
TEST(HintForRequest, NearestOperations) {
  struct Case {
    std::string name, method, path;
    std::vector<std::string> first;  // the leading suggestions, in order
  };
  const std::vector<Case> cases = {
      {"mistyped collection", "GET", "/organizations/acme/workspacs", {"listWorkspaces", "createWorkspace"}},
      {"the request's method first", "POST", "/organizations/acme/workspacs", {"createWorkspace", "listWorkspaces"}},
      {"missing segment", "POST", "/runs/run-1/cancel", {"cancelRun"}},
      {"extra segment", "GET", "/workspaces/ws-1/runs/run-1", {"listRuns"}},
      {"singular", "GET", "/project/prj-1", {"getProject"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = HintForRequest(*embedded(), c.method, c.path, 3);
    EXPECT_FALSE(h.Known);
    EXPECT_LE(h.Nearest.size(), 3u);
    auto got = ids(h);
    // ASSERT rather than EXPECT, so the indexing into got below stays in range.
    ASSERT_GE(got.size(), c.first.size()) << ::testing::PrintToString(got);
    for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(got[i], c.first[i]) << ::testing::PrintToString(got);
  }
}

TEST(HintForRequest, KnownAndMethods) {
  // The method is given in lower case and still matches, so method comparison ignores case. A
  // known request carries no suggestions.
  auto known = HintForRequest(*embedded(), "get", "/workspaces/ws-1", 3);
  EXPECT_TRUE(known.Known);
  EXPECT_TRUE(known.Nearest.empty());
  // A name where the organization's belongs still fits a template.
  EXPECT_TRUE(HintForRequest(*embedded(), "GET", "/organizations/workspaces", 3).Known);

  // PUT on a path that fits a template is unknown, but Methods lists the methods that template
  // does have, and the first suggestion is that same template.
  auto wrong = HintForRequest(*embedded(), "PUT", "/runs/run-1", 3);
  EXPECT_FALSE(wrong.Known);
  EXPECT_EQ(wrong.Methods, (std::vector<std::string>{"GET", "DELETE"}));
  ASSERT_FALSE(wrong.Nearest.empty());
  EXPECT_EQ(wrong.Nearest[0].Path, "/runs/{run_id}");

  // Nothing near: no suggestion at all.
  auto far = HintForRequest(*embedded(), "GET", "/zzzzzz/qqqqqq/xxxxxx/yyyyyy", 3);
  // A path close to no template gets neither suggestions nor methods, so nearness has a cutoff.
  EXPECT_FALSE(far.Known);
  EXPECT_TRUE(far.Nearest.empty());
  EXPECT_TRUE(far.Methods.empty());
}

}  // namespace
}  // namespace draxl::openapi
