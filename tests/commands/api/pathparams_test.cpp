/*
 * Checks how a path with {name} placeholders becomes a concrete API path, and how a request path
 * or URL is joined to the API base. Lookups builds the PathContext each case uses. Its Lookup
 * records every name resolution as "segment:org:name" and returns a fixed ID, so a case can assert
 * both the resulting path or error text and exactly which lookups ran.
 */
#include <gtest/gtest.h>

#include "commands/api/api.h"
#include "lib/strfmt/strfmt.h"
#include "pkg/inputguard/inputguard.h"

namespace draxl::commands::api {
namespace {

struct Lookups {
  std::vector<std::string> calls;
  // Cloud and Lookup are closures, and Lookup captures this, so the Lookups object must outlive
  // the context it returns.
  PathContext Context(std::string profileOrg, std::optional<std::pair<std::string, std::string>> cloud = {}) {
    PathContext pc;
    pc.ProfileOrganization = std::move(profileOrg);
    pc.Cloud = [cloud] { return cloud; };
    pc.Lookup = [this](const std::string& seg, const std::string& org, const std::string& name) -> errors::Result<std::string> {
      calls.push_back(seg + ":" + org + ":" + name);
      // "missing" is the one name whose lookup fails.
      if (name == "missing") return errors::Fail(strfmt::Errorf("%s named %q not found in organization %q", seg, name, org));
      return std::string(seg == "workspaces" ? "ws-" : "id-") + "resolved";
    };
    return pc;
  }
};

TEST(PathParams, Resolution) {
  struct Case {
    std::string path;
    std::map<std::string, std::string> params;
    std::string profileOrg;
    std::optional<std::pair<std::string, std::string>> cloud;
    std::string want;   // resolved path, or the error text
    bool ok;
    std::vector<std::string> lookups;
  };
  // An ID-shaped value passes through untouched with no lookup, and a plain name is looked up in
  // the profile organization. With no organization from any source the name cannot be resolved. A
  // value containing "/", "?", "#" or a space is percent-encoded into a single segment.
  const Case cases[] = {
      {"/workspaces/{workspace}/runs", {{"workspace", "ws-abc123"}}, "", {}, "/workspaces/ws-abc123/runs", true, {}},
      {"/workspaces/{workspace}/runs", {{"workspace", "prod"}}, "acme", {}, "/workspaces/ws-resolved/runs", true,
       {"workspaces:acme:prod"}},
      {"/workspaces/{workspace}/runs", {{"workspace", "prod"}}, "", {},
       "organization required to resolve workspaces name \"prod\"; configure a profile or use -p with an organization "
       "param",
       false, {}},
      {"/workspaces/{workspace}/runs", {}, "", std::pair{"cloud-org", "cloud-ws"}, "/workspaces/ws-resolved/runs", true,
       {"workspaces:cloud-org:cloud-ws"}},
      {"/organizations/{organization}/workspaces", {}, "acme", {}, "/organizations/acme/workspaces", true, {}},
      {"/organizations/{org}/projects/{project}", {{"org", "given"}, {"project", "prj-1"}}, "acme", {},
       "/organizations/given/projects/prj-1", true, {}},
      {"/organizations/{organization}/workspaces", {}, "", {}, "unresolved path param {organization}; use -p 'organization=VALUE'",
       false, {}},
      // Names can never change the path's shape.
      {"/things/{x}/runs", {{"x", "a/b?c#d e"}}, "", {}, "/things/a%2Fb%3Fc%23d%20e/runs", true, {}},
      {"/things/{x}/runs", {{"x", ".."}}, "", {}, "invalid value for path param {x}: \"..\" is not a valid path segment", false, {}},
      {"/things/{x}", {{"x", "a\nb"}}, "", {}, "invalid value for path param {x}: invalid input \"a\\nb\": contains a control character", false, {}},
  };
  for (const auto& c : cases) {
    Lookups l;
    auto params = c.params;
    auto r = resolvePathParamsFromContext(c.path, params, l.Context(c.profileOrg, c.cloud));
    if (c.ok) {
      ASSERT_TRUE(r) << c.path << ": " << r.error().Text();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().Text(), c.want);
    }
    // The recorded lookups must match exactly, and none are made for IDs or literal values.
    EXPECT_EQ(l.calls, c.lookups) << c.path;
  }
}

TEST(ResolveRequestURL, Table) {
  // Relative and leading-slash paths land under the base path, an absolute https URL replaces the
  // base, and plain http is refused.
  URL base{"https", "host.test", "/api/v2/", ""};
  EXPECT_EQ(resolveRequestURL(base, "workspaces")->String(), "https://host.test/api/v2/workspaces");
  EXPECT_EQ(resolveRequestURL(base, "/workspaces?x=1")->String(), "https://host.test/api/v2/workspaces?x=1");
  EXPECT_EQ(resolveRequestURL(base, "https://other.test/p")->String(), "https://other.test/p");
  EXPECT_EQ(resolveRequestURL(base, "http://host.test/api/v2/x").error().Text(),
            "invalid input path/URL \"http://host.test/api/v2/x\": must use https scheme");
}

}  // namespace
}  // namespace draxl::commands::api
