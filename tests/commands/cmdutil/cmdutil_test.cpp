#include "commands/cmdutil/cmdutil.h"

#include <gtest/gtest.h>

namespace draxl::commands::cmdutil {
namespace {

TEST(ResolvePath, FillsOrAsksForTheOrganization) {
  EXPECT_EQ(ResolvePath("/runs", "").value(), "/runs");
  EXPECT_EQ(ResolvePath("/organizations/{organization_name}/teams", "acme").value(), "/organizations/acme/teams");
  EXPECT_EQ(ResolvePath("/organizations/{organization_name}/x", "a/b").value(), "/organizations/a%2Fb/x");
  auto r = ResolvePath("/organizations/{organization_name}/teams", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "organization is required but not set\n\nSet one with:\n  draxl profile set default_organization <name>\n"
            "Or use --organization <name> / -o <name>");
  EXPECT_FALSE(ResolvePath("/organizations/{organization_name}/x", ".."));
}

}  // namespace
}  // namespace draxl::commands::cmdutil
