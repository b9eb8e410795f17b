// The folder `harness install` writes the skill into: made 0755 when it is
// new, left with its own mode when it exists.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "draxl_runner.h"

namespace draxl::testing {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(SkillFolder, NewFoldersGet0755AndAnExistingOneKeepsItsMode) {
  Draxl d;
  d.SetEnv("DRAXL_TOKEN", "t0ken");
  struct Case {
    const char* name;
    std::optional<unsigned> existing;  // mode of a folder made beforehand
    unsigned want;
  } cases[] = {
      {"new folder", std::nullopt, 0755},
      {"existing private folder", 0700, 0700},
      {"existing shared folder", 0775, 0775},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir project;
    fs::path skill = project.path() / ".claude/skills/draxl";
    if (c.existing) {
      fs::create_directories(skill);
      ::chmod(skill.c_str(), *c.existing);
    }
    std::vector<std::string> argv{Draxl::BinaryPath(), "harness", "install", "claude"};
    // A strict umask must not narrow the folders made for the skill.
    mode_t old = ::umask(077);
    auto r = RunProgram(argv, d.Env(), "", std::chrono::seconds(60), project.path());
    ::umask(old);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(skill / "SKILL.md"));
    EXPECT_EQ(modeOf(skill), c.want);
    if (!c.existing) EXPECT_EQ(modeOf(project.path() / ".claude/skills"), 0755u);
  }
}

}  // namespace
}  // namespace draxl::testing
