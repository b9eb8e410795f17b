/*
 * Covers two cmdutil helpers. ResolvePath fills the {organization_name} placeholder in an API
 * path, percent-encoding a slash and refusing ".." or an empty name with a message on how to set
 * one. LongHelp turns an indented help template with a Bold call into text: lines are joined into
 * paragraphs, a deeper-indented line stays as a block, and lines are never wrapped.
 */
#include "commands/cmdutil/cmdutil.h"

#include <gtest/gtest.h>

#include "pkg/cmd/invocation.h"
#include "pkg/iostreams/iostreams.h"

namespace draxl::commands::cmdutil {
namespace {

TEST(ResolvePath, FillsOrAsksForTheOrganization) {
  EXPECT_EQ(ResolvePath("/runs", "").value(), "/runs");
  EXPECT_EQ(ResolvePath("/organizations/{organization_name}/teams", "acme").value(), "/organizations/acme/teams");
  // The slash becomes %2F, so the name stays a single path segment.
  EXPECT_EQ(ResolvePath("/organizations/{organization_name}/x", "a/b").value(), "/organizations/a%2Fb/x");
  auto r = ResolvePath("/organizations/{organization_name}/teams", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "organization is required but not set\n\nSet one with:\n  draxl profile set default_organization <name>\n"
            "Or use --organization <name> / -o <name>");
  // ".." is refused instead of being placed into the path.
  EXPECT_FALSE(ResolvePath("/organizations/{organization_name}/x", ".."));
}

// The help and the manual page lay the paragraphs out themselves, so none is
// broken here, however long.
TEST(LongHelp, IndentedTemplateBecomesParagraphs) {
  cmd::Invocation inv;
  auto io = std::make_shared<iostreams::Testing>();
  // A forced true-color profile makes Bold come out as the escapes "\x1b[1m" and "\x1b[0m".
  io->ForcedColorProfile(iostreams::Profile::TrueColor);
  inv.IO = io;
  std::string words;
  // Thirty words joined by single spaces make 4 + 29×5 = 149 characters. That is long enough that
  // any wrapping would show in the expected string.
  for (int i = 0; i < 30; ++i) words += i ? " word" : "word";
  // The common indentation is removed and consecutive lines join with one space. The
  // extra-indented command keeps two spaces, and the trailing blank line is dropped.
  EXPECT_EQ(LongHelp(inv, R"(
      The {{ Bold "draxl thing" }} command
      does a thing.

        draxl thing --now

      )" + words + R"(
  )"),
            "The \x1b[1mdraxl thing\x1b[0m command does a thing.\n\n  draxl thing --now\n\n" + words);
}

}  // namespace
}  // namespace draxl::commands::cmdutil
