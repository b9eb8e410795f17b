// harness commands through the built binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "draxl_runner.h"

namespace draxl::testing {
namespace {

namespace fs = std::filesystem;

class Harness : public ::testing::Test {
 protected:
  Harness() { d.SetEnv("DRAXL_TOKEN", "t0ken"); }
  Draxl d;
};

TEST_F(Harness, ContextPrintsTheSkillWithoutFrontMatter) {
  // context prints the skill text as a JSON object under "content".
  auto r = d.Run({"harness", "context", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The content starts right after the front matter, with a newline and then the # draxl heading.
  // The installed SKILL.md checked below starts with ---.
  EXPECT_TRUE(r.out.starts_with("{\n  \"content\": \"\\n# draxl")) << r.out.substr(0, 80);
  // The license: line of the front matter must appear nowhere in the output.
  EXPECT_EQ(r.out.find("license:"), std::string::npos);
}

TEST_F(Harness, InstallProjectGlobalDryRunAndUnknownAgent) {
  TempDir project;
  d.SetEnv("PATH", "/usr/bin:/bin");
  d.UnsetEnv("TERM");
  // The global folders for Claude Code and Codex follow these variables, placed under the runner's
  // home. pi has no such variable here and is expected under .pi/agent/skills in home.
  d.SetEnv("CLAUDE_CONFIG_DIR", (d.Home() / "claude-cfg").string());
  d.SetEnv("CODEX_HOME", (d.Home() / "codex").string());
  // Without --global the skill goes into the working directory, here an empty temporary project.
  d.SetCwd(project.path());

  auto r = d.Run({"harness", "install", "claude"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The success message is written to stderr and names the project-relative folder.
  EXPECT_EQ(r.err, "✓ Successfully installed draxl/SKILL.md for Claude Code to project directory .claude/skills\n");
  // The installed file keeps its front matter, unlike the output of harness context.
  EXPECT_TRUE(ReadFile(project.path() / ".claude/skills/draxl/SKILL.md").starts_with("---\nname: draxl\n"));

  // Pairs each agent with the folder under home where its global install must appear.
  for (auto [agent, dir] : {std::pair{"claude", "claude-cfg/skills"}, {"codex", "codex/skills"},
                            {"pi", ".pi/agent/skills"}}) {
    r = d.Run({"harness", "install", agent, "--global"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(d.Home() / dir / "draxl/SKILL.md")) << agent;
  }

  // The dry run only reports the path for OpenCode; the absent .agents folder shows that nothing
  // was written.
  r = d.Run({"harness", "install", "opencode", "--dry-run"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "DRY RUN: Would create skill for OpenCode to project directory: .agents/skills/draxl/SKILL.md\n");
  EXPECT_FALSE(fs::exists(project.path() / ".agents"));

  r = d.Run({"harness", "install", "foo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: invalid agent name \"foo\"\n");
}

// The child reports its session token and the number of files in $DRAXL_CONFIG_DIR/exec. Its exit
// status 3 must become the status of exec itself.
TEST_F(Harness, ExecRunsTheChildInsideASessionAndPassesItsStatusOn) {
  // The child reports its session token and whether the session file exists.
  auto r = d.Run({"harness", "exec", "--allow-delete=workspaces,widgets", "--", "sh", "-c",
                  "echo \"$DRAXL_EXEC_SESSION\"; ls \"$DRAXL_CONFIG_DIR/exec\" | wc -l; exit 3"});
  EXPECT_EQ(r.status, 3);
  // Reads the child's two output lines: the token first, then the file count.
  std::istringstream out(r.out);
  std::string token, files;
  std::getline(out, token);
  std::getline(out, files);
  EXPECT_EQ(token.size(), 32u) << r.out;
  // Exactly one session file exists while the child runs.
  EXPECT_EQ(files, "1");
  // An unknown class only draws a warning; it is still listed among the enabled classes on the
  // next line.
  EXPECT_NE(r.err.find("WARNING: unknown resource class \"widgets\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("WARNING: draxl deletes enabled for this session: [workspaces widgets]\n"), std::string::npos);
  // The last stderr line reports the child's status after the child has ended.
  EXPECT_TRUE(r.err.ends_with("ERROR: exit code 3\n")) << r.err;
  // The exec folder itself remains but is empty once the child has finished.
  EXPECT_TRUE(fs::is_empty(d.ConfigDir() / "exec")) << "the session ends with the child";

  // Without --allow-delete the session grants an empty list.
  auto ok = d.Run({"harness", "exec", "--", "true"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.err.find("deletes enabled for this session: []"), std::string::npos);
}

TEST_F(Harness, ExecFailures) {
  auto missing = d.Run({"harness", "exec", "--", "no-such-program-xyz"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("ERROR: failed to run \"no-such-program-xyz\""), std::string::npos) << missing.err;

  auto killed = d.Run({"harness", "exec", "--", "sh", "-c", "kill -TERM $$"});
  // A child killed by a signal gives 128 plus the signal number: SIGTERM is 15, so 143.
  EXPECT_EQ(killed.status, 128 + 15) << killed.err;

  // A bare -- with nothing after it is refused with the usage text.
  auto none = d.Run({"harness", "exec", "--"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no command to run; usage: draxl harness exec [--allow-delete=CLASSES] -- <command>"),
            std::string::npos);

  // A dry run creates no session and starts nothing; it prints the granted classes and the command
  // joined by spaces.
  auto dry = d.Run({"harness", "exec", "--dry-run", "--allow-delete=runs", "--", "agent", "--flag"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.err, "DRY RUN: would create exec session (allow-delete=[runs]) and run: agent --flag\n");
}

}  // namespace
}  // namespace draxl::testing
