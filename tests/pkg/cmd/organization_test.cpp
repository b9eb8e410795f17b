/*
 * Checks the order in which ResolveOrganization picks an organization: the second argument first,
 * then the first, then the local lookup, otherwise empty.
 */
#include <gtest/gtest.h>

#include "pkg/cmd/invocation.h"

namespace draxl::cmd {
namespace {

TEST(ResolveOrganization, ExplicitThenProfileThenLocalConfiguration) {
  auto local = [] { return std::string("from-dir"); };
  EXPECT_EQ(ResolveOrganization("prof", "flag", local), "flag");
  EXPECT_EQ(ResolveOrganization("prof", "", local), "prof");
  EXPECT_EQ(ResolveOrganization("", "", local), "from-dir");
  EXPECT_EQ(ResolveOrganization("", ""), "");
}

}  // namespace
}  // namespace draxl::cmd
