/*
 * Tests the embedded agent skill and the agent registry. The skill document opens with its front
 * matter, and agents are listed and found by exact name. Each agent's environment check matches
 * only specific values. Installing the skill writes a regular file even where a symbolic link was
 * planted.
 */
#include "pkg/skills/skills.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "draxl_runner.h"

namespace draxl::skills {
namespace {

namespace fs = std::filesystem;
using draxl::testing::ReadFile;

TEST(Skills, EmbeddedSkillStartsWithFrontMatter) {
  auto s = Open(kSkillPath);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->starts_with("---\nname: draxl\n"));
  // The size floor catches a truncated or empty embedded document.
  EXPECT_GT(s->size(), 8000u);
  EXPECT_FALSE(Open("draxl/OTHER.md"));
}

TEST(Skills, Registry) {
  EXPECT_EQ(AgentNames(), (std::vector<std::string>{"amp", "antigravity", "bob", "claude", "codex", "copilot",
                                                    "opencode", "pi"}));
  ASSERT_NE(FindAgent("claude"), nullptr);
  EXPECT_EQ(FindAgent("claude")->SkillsDir, ".claude/skills");
  // Agent lookup is case sensitive.
  EXPECT_EQ(FindAgent("Claude"), nullptr);

  // Detection compares values exactly: CLAUDECODE must be 1, and COPILOT_GH must be lowercase
  // true.
  struct Case {
    const char* agent;
    const char* var;
    const char* value;
    bool want;
  } cases[] = {
      {"claude", "CLAUDECODE", "1", true},   {"claude", "CLAUDECODE", "true", false},
      {"copilot", "COPILOT_GH", "true", true}, {"copilot", "COPILOT_GH", "TRUE", false},
      {"copilot", "COPILOT_CLI", "1", true},  {"amp", "AGENT", "amp", true},
      {"pi", "PI_CODING_AGENT", "true", true}, {"opencode", "OPENCODE", "1", true},
  };
  // Each variable is unset after its check, so later cases do not see it.
  for (const auto& c : cases) {
    ::setenv(c.var, c.value, 1);
    EXPECT_EQ(FindAgent(c.agent)->DetectParentProcess(), c.want) << c.agent << " " << c.var << "=" << c.value;
    ::unsetenv(c.var);
  }
}

TEST(Skills, InstallReplacesAPlantedLinkInsteadOfFollowingIt) {
  testing::TempDir dir;
  auto old = fs::current_path();
  // InstallSkill works relative to the current directory, so the test moves into the temp dir and
  // restores the old one before checking results.
  fs::current_path(dir.path());
  fs::create_directories(".claude/skills/draxl");
  std::ofstream(dir.path() / "victim") << "keep me";
  // The planted link points SKILL.md at a file outside the skills tree.
  fs::create_symlink(dir.path() / "victim", ".claude/skills/draxl/SKILL.md");

  auto st = FindAgent("claude")->InstallSkill(false);
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_TRUE(FindAgent("claude")->InstallSkill(false)) << "installing twice overwrites";
  fs::current_path(old);

  // The link target keeps its content, and the link is replaced by a regular file holding the
  // embedded skill.
  EXPECT_EQ(ReadFile(dir.path() / "victim"), "keep me");
  auto installed = dir.path() / ".claude/skills/draxl/SKILL.md";
  EXPECT_FALSE(fs::is_symlink(installed));
  EXPECT_EQ(ReadFile(installed), std::string(*Open(kSkillPath)));
}

}  // namespace
}  // namespace draxl::skills
